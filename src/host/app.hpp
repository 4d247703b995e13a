#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.hpp"

#include "shell/app_config.hpp"

namespace shell { class Shell; }
namespace util { class AsyncRuntime; }

struct AppState;

// The application handle: what commands and tasks reach the running application through. Lives as long as the
// process; every member function may be called from any thread.
class App {
 public:
  App(shell::Shell& shell, util::AsyncRuntime& runtime, AppState& state)
      : shell_(shell), runtime_(runtime), state_(state) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState& state() const { return state_; }
  util::AsyncRuntime& runtime() const { return runtime_; }
  shell::Shell& shell() const { return shell_; }

  // The application configuration, fixed before the event loop starts.
  const shell::AppConfig& config() const { return config_; }
  void set_config(shell::AppConfig config) { config_ = std::move(config); }

  // Sends a host event to the interface.
  void emit(std::string event, util::OrderedJson payload) const;

  // Subscribes to an event that the interface emits. Handlers run on the main thread; keep them short and post
  // real work elsewhere. Returns an id for `unlisten`.
  using Listener = std::function<void(const util::Json& payload)>;
  uint64_t listen(std::string event, Listener fn);
  void unlisten(uint64_t id);

  // Hands an interface event to its listeners. Called by the shell on the main thread.
  void deliver(std::string_view event, const util::Json& payload);

 private:
  shell::Shell& shell_;
  util::AsyncRuntime& runtime_;
  AppState& state_;
  shell::AppConfig config_;  // written once before the event loop, read-only after
  std::mutex mu_;
  uint64_t next_id_ = 1;                                              // Guarded by mu_.
  std::map<uint64_t, std::pair<std::string, Listener>> listeners_;   // Guarded by mu_.
};
