// "updater": asks the update endpoint for a newer release, downloads the update file it offers into
// an unnamed file in the per-user cache folder (at most kMaxUpdateDownload bytes), checks the file's
// signature against the configured key, and only then unpacks the executable it holds beside this
// one and renames it into place.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "engine/api.hpp"
#include "shell/linux/automation.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"
#include "shell/linux/program_header.hpp"
#include "shell/linux/xdg_dirs.hpp"
#include "shell/update_gzip.hpp"
#include "shell/update_manifest.hpp"
#include "shell/update_signature.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

struct DownloadArgs {
  uint64_t id = 0;
  std::optional<std::string> on_event;  // a channel for the progress events
};

struct InstallArgs {
  uint64_t id = 0;
};

}  // namespace
}  // namespace qorv_vantora::linux_desktop

QV_JSON_RECORD(qorv_vantora::linux_desktop::DownloadArgs, qorv_vantora::json::field("id", &R::id),
               qorv_vantora::json::field("on_event", &R::on_event));
QV_JSON_RECORD(qorv_vantora::linux_desktop::InstallArgs, qorv_vantora::json::field("id", &R::id));

namespace qorv_vantora::linux_desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "qorv_vantora_lib::updater";
// How much of an unexpected answer's body goes into the error text.
constexpr size_t kExcerptBytes = 200;
constexpr std::string_view kBusy = "an update is already being downloaded or installed";

std::shared_ptr<spdlog::logger> logger() {
  return log::get(kLogTarget);
}

// The text the page gets: unlike a command's answer, the message and also its cause where there is one.
std::string text_of(const Error& e) {
  return e.cause().empty() ? e.message() : e.message() + ": " + e.cause();
}

// The start of a body as text, cut at a character boundary.
std::string excerpt(std::string_view body) {
  const bool cut = body.size() > kExcerptBytes;
  if (cut) {
    size_t end = kExcerptBytes;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    body = body.substr(0, end);
  }
  std::string out = text::utf8_lossy(body);
  return cut ? out + "…" : out;
}

// "500 Internal Server Error: <the body's start>"
std::string answer_text(long status, std::string_view body) {
  std::string out = api::status_text(status);
  if (!body.empty()) out += ": " + excerpt(body);
  return out;
}

// An update file over kMaxUpdateDownload is refused by its declared length, or stopped once more
// than that arrived; its unnamed file goes with the failure.
Error too_large_download(std::string cause) {
  return Error("update download failed: the update file is over the limit of " +
                   std::to_string(kMaxUpdateDownload) + " bytes",
               std::move(cause));
}

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(file_io::os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// A whole file mapped for reading: the signature check and the unpacking read the very bytes that
// were downloaded, without holding them in memory.
class Mapping {
 public:
  static Result<Mapping> of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(file_io::os_error_text(errno));
    Mapping m;
    m.size_ = static_cast<size_t>(st.st_size);
    if (m.size_ == 0) return m;
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return fail(file_io::os_error_text(errno));
    m.data_ = p;
    return m;
  }
  Mapping() = default;
  Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) ::munmap(data_, size_);
  }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), data_ ? size_ : 0}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

bool no_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR;
}

// The download's file: unnamed, in `dir` (made private to the user when missing), so that nothing
// of it is left behind however the process ends.
Result<UniqueFd> open_download_file(const fs::path& dir) {
  const auto failed = [&](int err) {
    return fail("cannot store the update's download in " + dir.string(), file_io::os_error_text(err));
  };
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  if (!no_unnamed_files(errno)) return failed(errno);
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = (dir / "download-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return failed(errno);
  ::unlink(name.c_str());
  return fd;
}

// An installer can only put a file beside the executable where it may create one there.
Status check_install_folder(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (UniqueFd probe(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); probe) return {};
  int err = errno;
  if (no_unnamed_files(err)) {
    if (::access(dir.c_str(), W_OK | X_OK) == 0) return {};
    err = errno;
  }
  if (err == EACCES || err == EPERM || err == EROFS) {
    return fail("cannot install the update: the program's folder " + dir.string() +
                    " is not writable (a program installed by the system's package manager is updated "
                    "through it)",
                file_io::os_error_text(err));
  }
  return fail("cannot install the update in " + dir.string(), file_io::os_error_text(err));
}

// ".<name>.update-<random>" beside the executable.
fs::path temporary_name(const fs::path& executable) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) random ^= static_cast<uint64_t>(::getpid());
  char hex[17];
  const auto [end, ec] = std::to_chars(hex, hex + 16, random, 16);
  return executable.parent_path() /
         ("." + executable.filename().string() + ".update-" + std::string(hex, end));
}

// Unpacks the verified update file beside the executable, checks that it is a program this machine
// runs, flushes it, gives it the executable's permissions and renames it over the executable. The
// running process keeps its image; whatever fails before the rename leaves the executable as it was
// and nothing beside it.
Status install_executable(const fs::path& executable, int update_fd) {
  const fs::path dir = executable.parent_path();
  const auto os_failed = [&](int err) {
    return fail("cannot install the update in " + dir.string(), file_io::os_error_text(err));
  };
  auto packed = Mapping::of(update_fd);
  if (!packed) return fail("cannot read the update's download", packed.error().message());
  // What the next start runs must be a program like the one that runs now.
  const auto running = running_program_header();
  if (!running) return fail("cannot install the update", text_of(running.error()));
  struct stat st {};
  const mode_t mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;

  // Unnamed until it is whole: a process that ends meanwhile leaves nothing.
  std::optional<fs::path> named;
  UniqueFd out(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700));
  if (!out) {
    if (!no_unnamed_files(errno)) return os_failed(errno);
    std::string name = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    out.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!out) return os_failed(errno);
    named = name;
  }
  const auto failed = [&](Error e) {
    if (named) ::unlink(named->c_str());
    return std::unexpected(std::move(e));
  };
  std::vector<uint8_t> head;  // the unpacked file's start, for the check
  Status unpacked = shell::gunzip(packed->bytes(), [&](std::span<const char> block) -> Status {
    const size_t wanted = std::min(kProgramHeaderBytes - head.size(), block.size());
    head.insert(head.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(wanted));
    if (auto written = write_all(out.get(), block); !written)
      return fail("cannot install the update in " + dir.string(), written.error().message());
    return {};
  });
  if (!unpacked) return failed(unpacked.error());
  if (auto program = check_program_header(head, *running); !program)
    return failed(Error("the update is not a program for this machine", program.error().message()));
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return failed(os_failed(errno).error());

  if (!named) {
    // Gives the whole file its name beside the executable; retried on the rare name already taken.
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    for (int attempt = 0; !named && attempt < 8; ++attempt) {
      fs::path name = temporary_name(executable);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named = std::move(name);
      } else if (errno != EEXIST) {
        return os_failed(errno);
      }
    }
    if (!named) return os_failed(EEXIST);
  }
  if (out.close() != 0) return failed(os_failed(errno).error());
  if (::rename(named->c_str(), executable.c_str()) != 0) return failed(os_failed(errno).error());
  // The rename itself made durable; a folder that cannot be flushed does not undo it.
  if (UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
  return {};
}

// The progress events of one download, sent on the page's channel when the call gave one.
class Events {
 public:
  Events(std::shared_ptr<shell::PageSink> page, std::optional<uint64_t> channel)
      : page_(channel ? std::move(page) : nullptr), channel_(channel.value_or(0)) {}

  void started(std::optional<uint64_t> length) {
    send(R"({"event":"Started","data":{"contentLength":)" + (length ? std::to_string(*length) : "null") +
         "}}");
  }
  void progress(size_t chunk) {
    send(R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(chunk) + "}}");
  }
  void finished() { send(R"({"event":"Finished"})"); }

 private:
  void send(const std::string& message) {
    if (page_) page_->send(channel_, message);
  }
  std::shared_ptr<shell::PageSink> page_;
  uint64_t channel_;
};

struct Shared {
  UpdaterOptions options;
  Result<shell::Version> running;
  Result<shell::MinisignKey> key;

  std::mutex mutex;
  uint64_t last_id = 0;
  std::map<uint64_t, shell::UpdateRelease> offers;  // what check offered, by id
  std::map<uint64_t, UniqueFd> downloads;           // verified downloads waiting for install
  bool busy = false;                                // a download or an install runs
};

// Clears `busy` when released, and however the job that holds it ends, also when it never runs.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  BusyGuard(BusyGuard&& o) noexcept : shared_(std::move(o.shared_)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() { release(); }
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->busy = false;
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Answers null or the failure's text; a stopped job's call is left to its dropped responder.
void answer_with(shell::Responder& answer, const Status& outcome) {
  if (outcome) return answer.resolve("null");
  if (!outcome.error().is_stopped()) answer.reject(text_of(outcome.error()));
}

Result<std::optional<shell::UpdateRelease>> check_for_update(const Shared& shared, std::stop_token stop) {
  if (!shared.running) return std::unexpected(shared.running.error());
  const UpdaterOptions& o = shared.options;
  const http::Client client(o.http);
  Error failure("cannot check for updates: no update endpoint is configured");
  // The endpoints in order, until one gives an update or says there is none.
  for (const auto& endpoint : o.settings.endpoints) {
    const std::string url = shell::fill_endpoint(endpoint, o.target, o.current_version);
    auto answer = client.send({.method = "GET", .url = url}, stop);
    if (!answer) {
      if (answer.error().is_stopped()) return std::unexpected(answer.error());
      failure = answer.error();
    } else if (answer->status == 204) {
      return std::nullopt;
    } else if (answer->status != 200) {
      failure = Error("update check failed: " + answer_text(answer->status, answer->body),
                      answer->body_complete ? std::string() : answer->body_cause);
    } else if (!answer->body_complete) {
      // Broke off, or too long to be read: nothing of it is parsed.
      failure = Error("update check failed: the answer could not be read to its end", answer->body_cause);
    } else {
      return shell::read_update_manifest(answer->body, *shared.running, o.platform);
    }
  }
  return std::unexpected(std::move(failure));
}

// Downloads the release's update file into an unnamed file and checks its signature. The signer
// is checked before anything is fetched.
Result<UniqueFd> download_verified(const Shared& shared, const shell::UpdateRelease& release, Events& events,
                                   std::stop_token stop) {
  if (!shared.key) return std::unexpected(shared.key.error());
  auto signature = shell::read_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto signer = shell::check_signer(*shared.key, *signature); !signer)
    return std::unexpected(signer.error());

  auto file = open_download_file(shared.options.download_dir);
  if (!file) return std::unexpected(file.error());
  std::optional<long> refused;  // the status of an answer that is not the file
  std::string refused_body;
  uint64_t received = 0;
  const http::BodySink sink{
      .start = [&](const http::Response& head) -> Status {
        if (head.status != 200) {
          refused = head.status;
          return {};
        }
        const auto declared = head.content_length();
        if (declared && *declared > kMaxUpdateDownload)
          return std::unexpected(
              too_large_download("its Content-Length is " + std::to_string(*declared) + " bytes"));
        events.started(declared);
        return {};
      },
      .write = [&](std::span<const char> bytes) -> Status {
        if (refused) {
          if (refused_body.size() < kExcerptBytes + 4) refused_body.append(bytes.data(), bytes.size());
          return {};
        }
        if (received + bytes.size() > kMaxUpdateDownload) {
          return std::unexpected(too_large_download(std::to_string(received + bytes.size()) +
                                                    " bytes had arrived when the download was stopped"));
        }
        if (auto written = write_all(file->get(), bytes); !written)
          return fail("cannot store the update's download", written.error().message());
        received += bytes.size();
        events.progress(bytes.size());
        return {};
      },
  };
  const http::Client client(shared.options.http);
  auto answer = client.send(
      {.method = "GET", .url = release.url, .sink = sink, .stall_limit = shared.options.stall_limit}, stop);
  if (!answer) return std::unexpected(answer.error());
  if (refused) return fail("update download failed: " + answer_text(*refused, refused_body));
  if (!answer->body_complete)
    return fail("update download failed: the answer broke off after " + std::to_string(received) + " bytes");
  events.finished();

  auto bytes = Mapping::of(file->get());
  if (!bytes) return fail("cannot read the update's download", bytes.error().message());
  if (auto verified = shell::verify_signature(*shared.key, *signature, bytes->bytes()); !verified)
    return std::unexpected(verified.error());
  return file;
}

class UpdaterModule : public shell::Module {
 public:
  explicit UpdaterModule(Result<UpdaterOptions> options) {
    if (!options) {
      unusable_ = options.error();
      logger()->warn("updates are off: {}", text_of(*unusable_));
      return;
    }
    shared_ = std::make_shared<Shared>(std::move(*options), shell::Version{}, shell::MinisignKey{});
    shared_->running = shell::parse_version(shared_->options.current_version);
    shared_->key = shell::read_public_key(shared_->options.settings.pubkey);
    const auto& o = shared_->options;
    logger()->info("running version {} on {}; updates from {}", o.current_version, o.platform,
                   o.settings.endpoints.empty() ? std::string("nowhere") : o.settings.endpoints.front());
  }

  std::string_view name() const override { return "updater"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    const bool known = command == "check" || command == "download" || command == "install" ||
                       command == "download_and_install";
    if (!known) return responder.reject(shell::command_not_found(call.command));
    if (unusable_) return responder.reject(text_of(*unusable_));
    if (command == "check") return check(call, std::move(responder));
    if (command == "install") return install(call, std::move(responder));
    download(call, std::move(responder), command == "download_and_install");
  }

 private:
  void check(const shell::Call& call, shell::Responder responder) {
    // No options are taken; the arguments must still be an object.
    if (auto read = modules::read_args_object(call, {}, nullptr); !read)
      return responder.reject(text_of(read.error()));
    workers_.submit([shared = shared_, answer = std::move(responder)](std::stop_token stop) mutable {
      auto offered = check_for_update(*shared, stop);
      if (!offered) {
        if (offered.error().is_stopped()) return;
        logger()->warn("checking for updates: {}", text_of(offered.error()));
        return answer.reject(text_of(offered.error()));
      }
      if (!*offered) {
        logger()->info("no update");
        return answer.resolve("null");
      }
      const shell::UpdateRelease& release = **offered;
      uint64_t id = 0;
      {
        std::lock_guard lock(shared->mutex);
        id = ++shared->last_id;
        shared->offers.insert_or_assign(id, release);
      }
      logger()->info("update {} offered", shell::to_string(release.version));
      json::Writer w;
      w.begin_object();
      w.key("id");
      w.integer(id);
      w.key("version");
      w.string(shell::to_string(release.version));
      w.key("body");
      json::write_value(w, release.notes);
      w.key("date");
      json::write_value(w, release.pub_date);
      w.end_object();
      answer.resolve(w.take());
    });
  }

  void download(const shell::Call& call, shell::Responder responder, bool then_install) {
    auto args = modules::read_args<DownloadArgs>(call);
    if (!args) return responder.reject(args.error().message());
    std::optional<uint64_t> channel;
    if (args->on_event) {
      channel = shell::parse_channel_ref(*args->on_event);
      if (!channel)
        return responder.reject("invalid args for command " + call.command + ": `on_event` is not a channel");
    }
    std::optional<shell::UpdateRelease> release;
    std::string refused;
    {
      std::lock_guard lock(shared_->mutex);
      const auto found = shared_->offers.find(args->id);
      if (found == shared_->offers.end()) {
        refused = "no update with id " + std::to_string(args->id) + " was offered";
      } else if (shared_->busy) {
        refused = std::string(kBusy);
      } else {
        release = found->second;
        shared_->busy = true;
      }
    }
    if (!release) return responder.reject(std::move(refused));
    BusyGuard busy(shared_);
    if (then_install) {
      if (auto folder = check_install_folder(shared_->options.executable); !folder)
        return responder.reject(text_of(folder.error()));
    }
    workers_.submit([shared = shared_, busy = std::move(busy), release = std::move(*release), id = args->id,
                     events = Events(call.page, channel), then_install,
                     answer = std::move(responder)](std::stop_token stop) mutable {
      const std::string version = shell::to_string(release.version);
      auto file = download_verified(*shared, release, events, stop);
      Status outcome;
      if (!file) {
        outcome = std::unexpected(file.error());
        if (!file.error().is_stopped())
          logger()->warn("update {} not installed: {}", version, text_of(file.error()));
      } else if (then_install) {
        outcome = install_logged(*shared, file->get(), version);
      } else {
        std::lock_guard lock(shared->mutex);
        shared->downloads.insert_or_assign(id, std::move(*file));
      }
      // Free before the answer: the page may go on at once.
      busy.release();
      answer_with(answer, outcome);
    });
  }

  void install(const shell::Call& call, shell::Responder responder) {
    auto args = modules::read_args<InstallArgs>(call);
    if (!args) return responder.reject(args.error().message());
    if (auto folder = check_install_folder(shared_->options.executable); !folder)
      return responder.reject(text_of(folder.error()));
    UniqueFd file;
    std::string version;
    std::string refused;
    {
      std::lock_guard lock(shared_->mutex);
      const auto found = shared_->downloads.find(args->id);
      if (found == shared_->downloads.end()) {
        refused = "the update with id " + std::to_string(args->id) + " has not been downloaded";
      } else if (shared_->busy) {
        refused = std::string(kBusy);
      } else {
        file = std::move(found->second);
        shared_->downloads.erase(found);
        shared_->busy = true;
        version = shell::to_string(shared_->offers.at(args->id).version);
      }
    }
    if (!file) return responder.reject(std::move(refused));
    workers_.submit([shared = shared_, busy = BusyGuard(shared_), file = std::move(file), version,
                     answer = std::move(responder)](std::stop_token) mutable {
      const Status outcome = install_logged(*shared, file.get(), version);
      busy.release();
      answer_with(answer, outcome);
    });
  }

  static Status install_logged(const Shared& shared, int file, const std::string& version) {
    Status installed = install_executable(shared.options.executable, file);
    if (!installed) {
      logger()->warn("update {} not installed: {}", version, text_of(installed.error()));
    } else {
      logger()->info("update {} installed over {}", version, shared.options.executable.string());
    }
    return installed;
  }

  std::optional<Error> unusable_;
  std::shared_ptr<Shared> shared_;
  WorkerPool workers_{"qv-updater"};
};

}  // namespace

std::string updater_platform() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

Result<UpdaterOptions> system_updater_options(const shell::AppContext& context) {
  const auto entry = context.config.modules.find("updater");
  if (entry == context.config.modules.end()) return fail("the updater has no settings");
  auto settings = json::from_json<shell::UpdaterSettings>(entry->second);
  if (!settings) return fail("invalid updater settings: " + settings.error().message());
  automation::adjust_updater_settings(*settings);
  auto executable = own_executable();
  if (!executable) return std::unexpected(executable.error());
  auto cache = xdg::cache_home();
  if (!cache) return std::unexpected(cache.error());
  return UpdaterOptions{
      .settings = std::move(*settings),
      .current_version = shell::to_string(context.product.version),
      .platform = updater_platform(),
      .http = api::http_config(),
      .executable = std::move(*executable),
      .download_dir = *cache / context.config.identifier,
  };
}

std::unique_ptr<shell::Module> make_updater_module(Result<UpdaterOptions> options) {
  return std::make_unique<UpdaterModule>(std::move(options));
}

}  // namespace qorv_vantora::linux_desktop
