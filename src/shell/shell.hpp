#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {

// What the event loop reports to the run-event hook besides ordinary events.
enum class RunEvent { ExitRequested, Exit };

using Answer = util::Result<util::OrderedJson, std::string>;

// One command request from the interface. `answer` may be called from any thread, exactly once; the shell carries
// the answer to the interface on its main loop.
struct CommandRequest {
  std::string name;
  util::Json args;
  std::function<void(Answer)> answer;
};

// The host's hooks into the shell. All are called on the main thread.
struct Hooks {
  // Handles the request and returns true, or returns false (leaving `req` untouched) when the name is unknown; the
  // shell then answers "Command {name} not found".
  std::function<bool(CommandRequest& req)> dispatch;
  // Called once when the event loop is ready.
  std::function<void()> setup;
  // Called for the exit request and the exit.
  std::function<void(RunEvent)> run_event;
  // An event that the interface emitted (such as "agent-command").
  std::function<void(std::string_view event, const util::Json& payload)> interface_event;
};

// The platform layer: the window and web view in the desktop application, a line protocol in the test harness.
class Shell {
 public:
  virtual ~Shell() = default;

  // Adapts the generated configuration before the application is built (the test harness points the updater at
  // its own feed here). Main thread.
  virtual void configure(AppConfig& config) {}

  // Builds the application from the configuration with the host's hooks. Fails with the shell's error text.
  virtual util::Result<void, std::string> build(const AppConfig& config, Hooks hooks) = 0;
  // Runs the event loop until the application exits; returns the exit status.
  // REQUIRES: build() succeeded. Main thread only.
  virtual int run() = 0;
  // Runs `fn` on the main loop. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Delivers a host event to the interface, in order of calls. Any thread.
  virtual void emit(std::string event, util::OrderedJson payload) = 0;
};

// The answer to a request whose name no command has.
inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The shell this program was linked with.
std::unique_ptr<Shell> make_shell();

}  // namespace shell
