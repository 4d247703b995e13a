#include "shell/sandbox_probe.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Stand-ins for bubblewrap: each answers the probe the way bubblewrap does on some machine.
TEST(SandboxProbe, OnlyAProgramThatExitsZeroMeansTheSandboxWorks) {
  test::TempDir dir;
  const struct {
    const char* name;
    const char* script;  // nullptr: no such program
    std::string error;  // after "<path> "; "" = the sandbox works
  } kCases[] = {
      {"works", "exit 0", ""},
      {"refused", "echo 'bwrap: No permissions to create new namespace' >&2; exit 1",
       "cannot create its namespaces here (exit status 1)"},
      {"crashes", "kill -SEGV $$", "cannot create its namespaces here (killed by signal 11)"},
      {"missing", nullptr, "is missing"},
  };
  for (auto& c : kCases) {
    const std::string path = (dir.path() / c.name).string();
    if (c.script != nullptr) {
      std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
      ::chmod(path.c_str(), 0755);
    }
    auto r = shell::probe_bubblewrap(path, 60s);
    EXPECT_EQ(c.error.empty(), r.has_value()) << c.name;
    if (!r) EXPECT_EQ(path + " " + c.error, r.error()) << c.name;
  }
}

TEST(SandboxProbe, AProgramThatCannotRunOrDoesNotEndIsNoSandbox) {
  test::TempDir dir;
  const std::string not_executable = (dir.path() / "not-executable").string();
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  ::chmod(not_executable.c_str(), 0644);
  auto r = shell::probe_bubblewrap(not_executable, 60s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ("cannot start " + not_executable + ": Permission denied (os error 13)", r.error());

  // Returning at all shows the stand-in was ended: the probe waits for it, and it would sleep for ten minutes.
  const std::string stuck = (dir.path() / "stuck").string();
  std::ofstream(stuck) << "#!/bin/sh\nexec sleep 600\n";
  ::chmod(stuck.c_str(), 0755);
  r = shell::probe_bubblewrap(stuck, 300ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(stuck + " did not finish within 300 ms", r.error());
}

}  // namespace
