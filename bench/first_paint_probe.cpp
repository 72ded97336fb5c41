// Times a window's first paint from outside its process, and weighs the process tree once it shows,
// for bench/window-startup.sh. It starts COMMAND, finds its mapped top-level window on $DISPLAY by
// _NET_WM_PID and captures a small region of it (XGetImage) every period until that region shows
// the page: mostly the page's background with dark text pixels on it. Looking only at the screen
// treats every program alike, whatever it is built with.
//
//   first_paint_probe [--region X,Y,W,H] [--background RRGGBB] [--period-ms N] [--settle-ms N]
//                     [--timeout-s N] -- COMMAND [ARGS...]
//
// Standard output (COMMAND's own goes to standard error):
//   paint_ms MS map_ms MS captures N longest_capture_ms MS
//       paint: from just before fork() to the end of the capture that first showed the page;
//       map: to the first poll that found the window mapped; then N captures until the paint
//   proc PID NAME RSS_KIB PSS_KIB      each process of the tree, SETTLE ms after the paint
//   total RSS_KIB PSS_KIB
// Then COMMAND gets SIGTERM, and the probe waits for it and for every process it leaves behind:
// the probe is their subreaper, so they become its children and are reaped here.
// Exit status: 0; 1 when the page did not show or the command failed; 2 on bad usage.

// Before Xlib, whose macros (Status, None, ...) would clash with it.
#include "core/file_io.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int x = 32, y = 28, width = 200, height = 32;  // where the page's heading is drawn
  unsigned background = 0xfafafa;
  int period_ms = 5;
  int settle_ms = 1000;
  int timeout_s = 60;
  char** command = nullptr;
};

volatile std::sig_atomic_t g_stop = 0;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_region(std::string_view text, Options& o) {
  int* fields[] = {&o.x, &o.y, &o.width, &o.height};
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = text.find(',');
    if ((comma == std::string_view::npos) != (i == 3)) return false;
    if (!parse_number(text.substr(0, comma), *fields[i]) || *fields[i] < 0) return false;
    text.remove_prefix(i == 3 ? text.size() : comma + 1);
  }
  return o.width > 0 && o.height > 0;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      if (i + 1 >= argc) return std::nullopt;
      o.command = argv + i + 1;
      return o;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    bool ok = false;
    if (arg == "--region") ok = parse_region(value, o);
    else if (arg == "--background") ok = value.size() == 6 && parse_number(value, o.background, 16);
    else if (arg == "--period-ms") ok = parse_number(value, o.period_ms) && o.period_ms > 0;
    else if (arg == "--settle-ms") ok = parse_number(value, o.settle_ms) && o.settle_ms >= 0;
    else if (arg == "--timeout-s") ok = parse_number(value, o.timeout_s) && o.timeout_s > 0;
    if (!ok) return std::nullopt;
  }
  return std::nullopt;
}

// A window may vanish between finding and capturing it; the capture then just fails.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

std::optional<unsigned long> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> pid;
  if (data && type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return pid;
}

// The process's mapped top-level window that holds the whole region, if there is one yet.
Window find_window(Display* display, pid_t pid, const Options& o) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width < o.x + o.width || a.height < o.y + o.height) continue;
    if (window_pid(display, children[i], pid_atom) == static_cast<unsigned long>(pid)) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const auto value = (pixel & mask) >> std::countr_zero(mask);
  const auto max = mask >> std::countr_zero(mask);
  return static_cast<unsigned>(value * 255 / max);
}

// The page shows once most of the region is its background and some of it is text.
bool shows_page(XImage* image, const Options& o) {
  const unsigned bg[3] = {(o.background >> 16) & 0xff, (o.background >> 8) & 0xff, o.background & 0xff};
  long background = 0, dark = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned c[3] = {channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)};
      bool is_background = true;
      for (int i = 0; i < 3; ++i) is_background = is_background && (c[i] > bg[i] ? c[i] - bg[i] : bg[i] - c[i]) <= 2;
      if (is_background) ++background;
      if (std::max({c[0], c[1], c[2]}) < 0x60) ++dark;
    }
  }
  const long pixels = long{image->width} * image->height;
  return background * 2 >= pixels && dark * 100 >= pixels;
}

struct ProcessInfo {
  pid_t pid;
  pid_t ppid;
  std::string name;
};

std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = 0;
    if (!parse_number(entry.path().filename().native(), pid)) continue;
    auto stat = qorv_vantora::file_io::read_whole_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat->size()) continue;
    const std::string_view rest = std::string_view(*stat).substr(close + 4);
    pid_t ppid = 0;
    if (!parse_number(rest.substr(0, rest.find(' ')), ppid)) continue;
    out.push_back({pid, ppid, stat->substr(open + 1, close - open - 1)});
  }
  return out;
}

// `root` and all its descendants, parents first.
std::vector<ProcessInfo> process_tree(pid_t root) {
  const auto all = all_processes();
  std::vector<ProcessInfo> tree;
  for (const auto& p : all) {
    if (p.pid == root) tree.push_back(p);
  }
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& p : all) {
      if (p.ppid == tree[i].pid) tree.push_back(p);
    }
  }
  return tree;
}

// Rss and Pss in KiB from /proc/PID/smaps_rollup; zeros once the process is gone.
std::pair<long, long> memory_kib(pid_t pid) {
  auto text = qorv_vantora::file_io::read_whole_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long rss = 0, pss = 0;
  if (!text) return {rss, pss};
  for (const auto& [key, out] : {std::pair{std::string_view("\nRss:"), &rss}, std::pair{std::string_view("\nPss:"), &pss}}) {
    size_t at = text->find(key);
    if (at == std::string::npos) continue;
    at = text->find_first_not_of(' ', at + key.size());
    const size_t end = text->find(' ', at);
    if (at != std::string::npos) parse_number(std::string_view(*text).substr(at, end - at), *out);
  }
  return {rss, pss};
}

// Waits up to `limit` for the child `pid` to end; true once it is reaped.
bool reap_within(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Ends the command, if it still runs, by SIGTERM, then reaps what it left behind: its web processes
// end by themselves once it is gone, and get SIGKILL by PID only when they outstay the grace period.
void end_all(pid_t pid, bool command_reaped) {
  if (!command_reaped) {
    ::kill(pid, SIGTERM);
    if (!reap_within(pid, 10s)) {
      ::kill(pid, SIGKILL);
      reap_within(pid, 10s);
    }
  }
  const auto deadline = Clock::now() + 5s;
  while (::waitpid(-1, nullptr, WNOHANG) >= 0) {
    if (Clock::now() >= deadline) {
      for (const auto& p : all_processes()) {
        if (p.ppid == ::getpid()) ::kill(p.pid, SIGKILL);
      }
      while (::waitpid(-1, nullptr, 0) >= 0) {
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--region X,Y,W,H] [--background RRGGBB] [--period-ms N] [--settle-ms N] "
                 "[--timeout-s N] -- COMMAND [ARGS...]\n",
                 argv[0]);
    return 2;
  }
  const Options& o = *options;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_paint_probe: cannot open display\n");
    return 1;
  }
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  XSetErrorHandler(ignore_x_error);
  // Orphans of the command (its web processes, once it has ended) become ours to reap.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction stop {};
  stop.sa_handler = [](int) { g_stop = 1; };
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("first_paint_probe: fork");
    return 1;
  }
  if (pid == 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::execvp(o.command[0], o.command);
    std::perror("first_paint_probe: exec");
    ::_exit(127);
  }

  int status = 0;
  bool painted = false, reaped = false;
  Window window = 0;
  long captures = 0;
  double longest_capture = 0, paint_ms = 0, map_ms = 0;
  const auto period = std::chrono::milliseconds(o.period_ms);
  const auto deadline = start + std::chrono::seconds(o.timeout_s);
  for (auto next = start; !g_stop && !reaped && Clock::now() < deadline;) {
    if (!window) {
      window = find_window(display, pid, o);
      if (window && map_ms == 0) map_ms = ms_since(start);
    }
    if (window) {
      const auto before = Clock::now();
      XImage* image = XGetImage(display, window, o.x, o.y, static_cast<unsigned>(o.width),
                                static_cast<unsigned>(o.height), AllPlanes, ZPixmap);
      longest_capture = std::max(longest_capture, ms_since(before));
      ++captures;
      if (image) {
        painted = shows_page(image, o);
        XDestroyImage(image);
      } else {
        window = 0;  // unmapped or gone: look again
      }
      if (painted) {
        paint_ms = ms_since(start);
        break;
      }
    }
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    // A late poll starts the next one at once rather than catching up with a burst.
    next = std::max(next + period, Clock::now());
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(display);

  if (painted) {
    std::printf("paint_ms %.1f map_ms %.1f captures %ld longest_capture_ms %.2f\n", paint_ms, map_ms, captures,
                longest_capture);
    std::fflush(stdout);
    const auto settled = Clock::now() + std::chrono::milliseconds(o.settle_ms);
    while (!g_stop && !reaped && Clock::now() < settled) {
      std::this_thread::sleep_for(10ms);
      reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    }
  }
  const bool measured = painted && !g_stop && !reaped;
  if (measured) {
    long rss = 0, pss = 0;
    for (const auto& p : process_tree(pid)) {
      const auto [r, s] = memory_kib(p.pid);
      std::printf("proc %d %s %ld %ld\n", p.pid, p.name.c_str(), r, s);
      rss += r;
      pss += s;
    }
    std::printf("total %ld %ld\n", rss, pss);
    std::fflush(stdout);
  } else if (reaped) {
    std::fprintf(stderr, "first_paint_probe: %s ended (wait status %d) before it was measured\n", o.command[0],
                 status);
  } else if (!g_stop) {
    std::fprintf(stderr, "first_paint_probe: the page did not show within %d s\n", o.timeout_s);
  }
  end_all(pid, reaped);
  return measured ? 0 : 1;
}
