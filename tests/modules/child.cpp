/*
 * Starts programs through GLib, either to completion with their output collected, or with input
 * and output piped while the caller goes on. Both paths build argv and envp in SpawnArgs, whose
 * environment comes from child_environment. An asynchronous child belongs to its RunningChild:
 * read_line and close_input work on the pipes, and wait or the destructor reaps it, after which
 * pid_ is -1.
 */
#include "child.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qorv_vantora::testing {
namespace {

// argv and envp as g_spawn takes them.
struct SpawnArgs {
  // envp points into these strings, so they must not change once it is filled. args borrows the
  // caller's argv in the same way, so argv has to outlive the spawn.
  std::vector<std::string> env_strings;
  std::vector<char*> args, envp;
  SpawnArgs(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : env_strings(child_environment(env)) {
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // With env {A: "1", B: ""} the inherited A and B are both dropped here, and the loop below
    // adds back just A=1.
    if (!env.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  SpawnArgs a(argv, env);
  ChildResult result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  result.started = g_spawn_sync(nullptr, a.args.data(), a.envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &out, &err, &status, &error);
  if (error) {
    result.err = error->message;
    g_error_free(error);
    return result;
  }
  result.out = out ? out : "";
  result.err = err ? err : "";
  g_free(out);
  g_free(err);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

RunningChild::RunningChild(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
  SpawnArgs a(argv, env);
  GPid pid = 0;
  int in = -1;
  int out = -1;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would detach the child and waitpid could not collect
  // its status.
  if (g_spawn_async_with_pipes(nullptr, a.args.data(), a.envp.data(),
                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                               &pid, &in, &out, nullptr, &error)) {
    pid_ = pid;
    in_.reset(in);
    out_.reset(out);
  } else {
    g_error_free(error);
  }
}

RunningChild::~RunningChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

std::string RunningChild::read_line() {
  std::string line;
  char c = 0;
  while (out_ && ::read(out_.get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void RunningChild::close_input() {
  in_.reset();
}

int RunningChild::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // A second wait now returns -1, and the destructor cannot kill an unrelated process that was
  // given the same number.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qorv_vantora::testing
