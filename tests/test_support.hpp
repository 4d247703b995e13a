#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "shell/shell.hpp"
#include "util/async_runtime.hpp"
#include "util/json.hpp"

namespace test {

namespace fs = std::filesystem;

// A fresh directory under the system temp directory, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets $HOME for the life of the object and restores it after.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home);
  ~ScopedHome();

 private:
  std::optional<std::string> old_;
};

// Caps the size of any file this process writes at `bytes` for the life of the object: a write past the cap fails
// with EFBIG (SIGXFSZ ignored), as a full disk cuts a write short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t old_soft_;
  void (*old_handler_)(int);
};

struct Event {
  std::string name;
  util::OrderedJson payload;
};

// A shell that runs posted work at once and records every event the host emits.
class RecordingShell : public shell::Shell {
 public:
  util::Result<void, std::string> build(const shell::AppConfig&, shell::Hooks) override { return util::Ok{}; }
  int run() override { return 0; }
  void post(std::function<void()> fn) override { fn(); }
  void emit(std::string event, util::OrderedJson payload) override;

  std::vector<Event> events();
  // Waits until an event named `name` has been emitted `count` times; returns all events so far.
  std::vector<Event> wait_for(const std::string& name, size_t count = 1,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;  // Guarded by mu_.
};

// A command's answer as a test looks at it: its value as a document, or its error text.
using CallResult = util::Result<util::OrderedJson, std::string>;

// The host core in this process, on a temporary home directory: the data directory, token file and database made
// as start-up makes them, the full command table, a runtime and a recording shell.
class TestHost {
 public:
  TestHost();
  ~TestHost();

  // Runs one command as the dispatcher does and waits for its answer, a text answer read back as a document.
  CallResult call(const std::string& name, util::Json args = util::Json::object());

  const fs::path& home() const { return home_.path(); }
  const fs::path& data_dir() const { return state_->data_dir; }
  AppState& state() { return *state_; }
  App& app() { return *app_; }
  RecordingShell& shell() { return shell_; }

 private:
  TempDir home_;
  ScopedHome scoped_home_;
  RecordingShell shell_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<util::AsyncRuntime> runtime_;
  std::unique_ptr<App> app_;
  lib::CommandTable table_;
};

}  // namespace test
