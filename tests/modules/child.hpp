#pragma once
// Runs a program to its end and keeps what it printed.

#include <map>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace qorv_vantora::testing {

struct ChildResult {
  bool started = false;
  int exit_status = -1;  // -1 unless it exited normally
  std::string out, err;
};

// `env` adds to (or, with an empty value, removes from) this process's environment.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {});

// A child that runs while the test goes on: its standard input and output are pipes.
class RunningChild {
 public:
  RunningChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
  ~RunningChild();  // kills it if it still runs
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // The next line it prints (without the line feed); empty at the end of its output.
  std::string read_line();
  // Closes its standard input, which the probe takes as the signal to end.
  void close_input();
  // Waits for it to end: its exit status, or -1 when a signal ended it.
  int wait();

 private:
  int pid_ = -1;
  UniqueFd in_;
  UniqueFd out_;
};

// This process's environment with `env` applied, for g_spawn's envp.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env);

}  // namespace qorv_vantora::testing
