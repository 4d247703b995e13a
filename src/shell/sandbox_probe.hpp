#pragma once

// Whether WebKit's web-process sandbox can run here. WebKit starts every web process under bubblewrap once the
// sandbox is on, and where bubblewrap cannot create its namespaces (a container without user namespaces, a kernel
// that forbids them) the whole application aborts, with no way to catch it. So the window asks first.

#include <chrono>
#include <string>

#include "util/result.hpp"

namespace shell {

// The program WebKit runs its web processes under: a fixed path, never looked up on the search path.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// Runs `bwrap` once with the namespaces and mounts the sandbox asks for, around `true`, waiting at most `limit`.
// Succeeds when it exits with status 0. Fails with the reason otherwise, worded for a log line: "<bwrap> is
// missing", "<bwrap> cannot create its namespaces here (exit status N)" or "(killed by signal N)", "<bwrap> did
// not finish within N ms" (it is ended then), "cannot start <bwrap>: <os error>".
// Blocks the caller for as long as it runs; call it before the first web view exists.
util::Result<void, std::string> probe_bubblewrap(const std::string& bwrap, std::chrono::milliseconds limit);

}  // namespace shell
