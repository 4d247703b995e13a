#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/fd.hpp"
#include "util/result.hpp"

namespace util {

// What a child is started with. Every child starts with standard input and standard error on /dev/null, no other
// descriptor of this process (whatever its close-on-exec flag), an empty signal mask and every signal at its
// default disposition.
struct SpawnOptions {
  // argv[0] is the program: a path when it holds a "/", else a name looked up on the search path.
  std::vector<std::string> argv;
  // Set in the child's environment on top of this process's own (an existing name is replaced).
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output into a pipe that the caller reads (`Child::stdout_fd`); otherwise /dev/null.
  bool capture_stdout = false;
  // Standard error onto this descriptor of the caller's (which stays the caller's); -1 for /dev/null.
  int stderr_fd = -1;
  // The child's working directory; empty for this process's own.
  std::filesystem::path cwd = {};
  // The child leads a process group of its own, so that signalling the group reaches whatever it starts.
  bool new_process_group = false;
};

// One child process. Owns its process id until the exit status is collected, so the id cannot be reused by
// another process while this handle may still signal it. Not copyable; any one thread at a time.
class Child {
 public:
  enum class State { Running, Exited, CheckFailed };

  Child(pid_t pid, Fd pidfd, Fd stdout_fd) : pid_(pid), pidfd_(std::move(pidfd)), stdout_(std::move(stdout_fd)) {}
  Child(Child&& o) noexcept { *this = std::move(o); }
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Collects the status if the child has already ended. A child still running is left as it is: end it, wait for
  // it, or keep it until it has.
  ~Child();

  pid_t pid() const { return pid_; }
  // The read end of the child's standard output, or -1 when it was not captured.
  int stdout_fd() const { return stdout_.get(); }
  Fd take_stdout() { return std::move(stdout_); }
  // A descriptor that becomes readable when the child ends, or -1 where the system has none.
  int pidfd() const { return pidfd_.get(); }

  // Checks without blocking; collects the exit status the first time it finds the child ended.
  State try_wait();
  // Blocks until the child has ended and returns its wait status (nothing when waiting failed).
  std::optional<int> wait();
  bool collected() const { return status_.has_value(); }
  // The collected wait status, if any.
  std::optional<int> status() const { return status_; }
  // True when the collected status is a normal exit with `code`.
  bool exited_with(int code) const;
  // Sends `sig` unless the status has been collected. Errors are ignored.
  void signal(int sig) const;

 private:
  pid_t pid_ = -1;
  Fd pidfd_;
  Fd stdout_;
  std::optional<int> status_;
  bool lost_ = false;  // waiting failed: the id is no longer ours
};

// Starts a child. The error is the errno of the failed step (ENOENT for a program that does not exist).
Result<Child, int> spawn(const SpawnOptions& options);

// Reads the child's standard output to its end and waits for the child, giving up at `deadline` when one is set.
// Returns the child (its status collected) and what it wrote; when the deadline passes first, the child, still
// running, comes back as the error for the caller to hand on.
// REQUIRES: the child was spawned with `capture_stdout`.
struct Finished {
  Child child;
  std::string out;
};
Result<Finished, Child> collect_output(Child child,
                                       std::optional<std::chrono::steady_clock::time_point> deadline);

// An anonymous file to take a child's standard error (`SpawnOptions::stderr_fd`), so that a chatty child never
// stalls on a pipe nobody reads. The error is an errno value.
Result<Fd, int> make_scratch_file();

// What has been written to a scratch file, from its start, at most `max_bytes`.
std::string read_scratch_file(int fd, size_t max_bytes = 1 << 20);

// The path of this process's own program (read from /proc/self/exe); empty when it cannot be read.
std::filesystem::path self_executable();

}  // namespace util
