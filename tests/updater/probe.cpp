// updater_probe: the updater module in a process of its own, for what only another process can
// show: an install as a user who may not write beside the executable, and a download whose process
// is killed. It checks, then downloads and installs what was offered, and prints one line for each
// answer and each progress event:
//
//   updater_probe ENDPOINT EXECUTABLE DOWNLOAD_DIR CA_FILE [--as-nobody]
//
//   check ok <answer> | check error <text>
//   event <message>
//   install ok null | install error <text>
//
// With --as-nobody a probe started as root first becomes the user nobody, for whom root's folders
// are not writable.

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include "core/file_io.hpp"
#include "core/task.hpp"
#include "engine/api.hpp"
#include "shell/linux/modules.hpp"

namespace {

using namespace qorv_vantora;

std::mutex print_mutex;

void print(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingPage : public shell::PageSink {
 public:
  void emit(std::string_view, std::string_view) override {}
  void send(uint64_t, std::string_view message) override { print("event " + std::string(message)); }
};

std::pair<bool, std::string> call(shell::Module& module, const std::string& command, std::string args) {
  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  shell::Call call;
  call.command = "plugin:updater|" + command;
  call.args_json = std::move(args);
  call.page = std::make_shared<PrintingPage>();
  module.call(command, std::move(call), shell::Responder([&answered](bool ok, std::string payload) {
                answered.set_value({ok, std::move(payload)});
              }));
  return answer.get();
}

void print_answer(const std::string& what, const std::pair<bool, std::string>& answer) {
  print(what + (answer.first ? " ok " : " error ") + answer.second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: updater_probe ENDPOINT EXECUTABLE DOWNLOAD_DIR CA_FILE [--as-nobody]\n");
    return 2;
  }
  if (argc > 5 && std::string(argv[5]) == "--as-nobody" && ::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      std::perror("cannot become nobody");
      return 2;
    }
    // A process that changed its user is not dumpable, and the leak checker needs it to be.
    ::prctl(PR_SET_DUMPABLE, 1);
  }
  auto roots = file_io::read_whole_file(argv[4]);
  if (!roots) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[4], roots.error().message().c_str());
    return 2;
  }
  linux_desktop::UpdaterOptions options{
      .settings = {.endpoints = {argv[1]}, .pubkey = QV_TEST_UPDATE_PUBKEY},
      .current_version = "0.3.0",
      .platform = linux_desktop::updater_platform(),
      .http = api::http_config(),
      .executable = argv[2],
      .download_dir = argv[3],
  };
  options.http.roots_pem = *roots;
  auto module = linux_desktop::make_updater_module(std::move(options));

  const auto checked = call(*module, "check", "{}");
  print_answer("check", checked);
  // Ends like the agent: the workers stopped and waited for, no destructors after them.
  if (!checked.first || checked.second == "null") quit_process(0);
  const std::string id = checked.second.substr(6, checked.second.find(',') - 6);  // {"id":N,...
  print_answer("install",
               call(*module, "download_and_install", R"({"id":)" + id + R"(,"on_event":"__CHANNEL__:1"})"));
  quit_process(0);
}
