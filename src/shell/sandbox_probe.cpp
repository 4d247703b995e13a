#include "shell/sandbox_probe.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include "util/os_error.hpp"
#include "util/process.hpp"

namespace shell {

util::Result<void, std::string> probe_bubblewrap(const std::string& bwrap, std::chrono::milliseconds limit) {
  // Every namespace bubblewrap can make, a fresh /proc for the new process namespace and a /dev: where one of these
  // is refused, WebKit's own launch would fail the same way.
  util::SpawnOptions options;
  options.argv = {bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                  "--proc", "/proc", "--dev", "/dev", "true"};
  options.capture_stdout = true;  // only so that the wait has a deadline
  auto child = util::spawn(options);
  if (!child) {
    if (child.error() == ENOENT) return util::Err(bwrap + " is missing");
    return util::Err("cannot start " + bwrap + ": " + util::os_error(child.error()));
  }
  auto done = util::collect_output(std::move(*child), std::chrono::steady_clock::now() + limit);
  if (!done) {
    util::Child late = std::move(done).error();
    late.signal(SIGKILL);
    late.wait();
    return util::Err(bwrap + " did not finish within " + std::to_string(limit.count()) + " ms");
  }
  const std::optional<int> status = done->child.wait();
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return util::Ok{};
  std::string how = !status                ? "its status was lost"
                    : WIFEXITED(*status)   ? "exit status " + std::to_string(WEXITSTATUS(*status))
                    : WIFSIGNALED(*status) ? "killed by signal " + std::to_string(WTERMSIG(*status))
                                           : "status " + std::to_string(*status);
  return util::Err(bwrap + " cannot create its namespaces here (" + how + ")");
}

}  // namespace shell
