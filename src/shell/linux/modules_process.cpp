// "process": ends the agent, or replaces it with a new run of its executable (the restart after an
// installed update).

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "core/task.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

// The code is read as 64 bits, wider than the int that a launcher takes, so `exit` can still see a
// number that does not fit and refuse it.
struct ExitArgs {
  std::optional<int64_t> code;
};

}  // namespace
}  // namespace qorv_vantora::linux_desktop

QV_JSON_RECORD(qorv_vantora::linux_desktop::ExitArgs, qorv_vantora::json::field("code", &R::code));

namespace qorv_vantora::linux_desktop {
namespace {

// Both ways out run the `letting_go` hook first. Either hook may be empty, so each is tested
// before it is called.
class SystemProcessLauncher : public ProcessLauncher {
 public:
  explicit SystemProcessLauncher(ProcessHooks hooks) : hooks_(std::move(hooks)) {}

  void exit(int code) override {
    if (hooks_.letting_go) hooks_.letting_go();
    quit_process(code);
  }

  // Returns only on failure, since a successful execv replaces this process and everything after
  // it never runs. The steps run from the harmless to the final: a failed access check returns
  // before any hook has run or any task has stopped.
  Error exec(const std::filesystem::path& program, const std::vector<std::string>& argv) override {
    // Checked before the tasks are stopped: a restart that cannot happen leaves the agent running.
    if (::access(program.c_str(), X_OK) != 0) return restart_error(program, errno);
    if (hooks_.letting_go) hooks_.letting_go();
    // No thread may run into the exec.
    if (!stop_all_tasks(kQuitGrace)) {
      log::logger<log_target::kProcess>()->warn("restarting while a background task is still running");
    }
    // Execv discards the old memory image along with any text still buffered in it, so the log and
    // both streams are written out first.
    log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Execv wants a null-terminated array of pointers. These point into the strings of `argv`,
    // which must stay unchanged until the call; execv does not write to them, so the cast is
    // harmless.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    // Reached only when execv failed; errno is taken at once, before logging can change it.
    const Error failed = restart_error(program, errno);
    log::logger<log_target::kProcess>()->error("{}: {}; the agent goes on", failed.message(), failed.cause());
    // `letting_go` has already run by now, so this hook is the owner's signal that the process
    // lives on after all.
    if (hooks_.restart_failed) hooks_.restart_failed();
    return failed;
  }

 private:
  ProcessHooks hooks_;

  static Error restart_error(const std::filesystem::path& program, int err) {
    return Error::os(err, "Failed to restart " + program.string(), file_io::os_error_text(err));
  }
};

class ProcessModule : public shell::Module {
 public:
  explicit ProcessModule(std::unique_ptr<ProcessLauncher> launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "process"; }

  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    if (command == "exit") return exit(call, std::move(responder));
    if (command == "restart") return restart(std::move(responder));
    responder.reject(shell::command_not_found(call.command));
  }

 private:
  void exit(const shell::Call& call, shell::Responder responder) {
    auto args = modules::read_args<ExitArgs>(call);
    if (!args) return responder.reject(args.error().message());
    // A missing code counts as 0. The range is tested before the cast because narrowing would hide
    // the error: 4294967296 would turn into 0.
    const int64_t code = args->code.value_or(0);
    if (code < INT_MIN || code > INT_MAX) {
      return responder.reject("invalid args for command " + call.command + ": exit code " +
                              std::to_string(code) + " is out of range");
    }
    launcher_->exit(static_cast<int>(code));
  }

  // The responder is used for failures only: a restart that works leaves no process to answer.
  void restart(shell::Responder responder) {
    auto program = own_executable();
    if (!program) return responder.reject(program.error().message());
    // The program alone: no extra arguments, as at any other start.
    const Error failed = launcher_->exec(*program, {program->string()});
    responder.reject(text_of(failed));
  }

  std::unique_ptr<ProcessLauncher> launcher_;
};

}  // namespace

Result<std::filesystem::path> own_executable() {
  // Read once and kept for the life of the process, a failure included. Once the running file is
  // replaced, Linux appends " (deleted)" to this link's target, so a first read after an update
  // would give a path that cannot be started.
  static const Result<std::filesystem::path> path = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the program's own executable", file_io::os_error_text(ec.value()));
    return p;
  }();
  return path;
}

std::unique_ptr<ProcessLauncher> make_system_process_launcher(ProcessHooks hooks) {
  return std::make_unique<SystemProcessLauncher>(std::move(hooks));
}

std::unique_ptr<shell::Module> make_process_module(std::unique_ptr<ProcessLauncher> launcher) {
  // Fixes the executable's path now, before an update can replace the file.
  (void)own_executable();
  return std::make_unique<ProcessModule>(std::move(launcher));
}

}  // namespace qorv_vantora::linux_desktop
