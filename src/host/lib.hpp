#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "data/database.hpp"
#include "host/session_token.hpp"
#include "shell/shell.hpp"
#include "util/guarded.hpp"
#include "data/vault.hpp"

class AgentServer;
class App;

// The one piece of state the host keeps for the life of the process. `session_token` and `data_dir` are set once
// and read without a lock; each of the three guarded parts is taken alone, never two at once.
struct AppState {
  SessionToken session_token;
  // Empty until the agent server start task stores the running server; nothing empties it.
  util::Guarded<std::shared_ptr<AgentServer>> server;
  util::Guarded<VaultManager> vault;
  util::Guarded<Database> db;
  std::filesystem::path data_dir;
};

namespace lib {

inline constexpr const char* kAppVersion = "0.1.0";

// The whole program: the start-up sequence, then the shell's event loop. Returns the exit status; a start-up
// failure writes its message to standard error and returns 101.
int run();

// The setup hook: starts the start-up tasks detached, on the runtime. Main thread.
void app_setup(App& app, std::string token_copy);

// The run-event hook: stops the managed agents on the exit request and on the exit; on the exit also closes every
// open shift and sends the connected agents their close frames. A restart calls it as the shell does before it
// becomes a new launch. Main thread.
void on_run_event(App& app, shell::RunEvent event);

// For a restart whose new launch could not be started, after the exit's hook: a new agent server takes agents
// again (the exit's stopped accepting), started as the setup hook starts the first. Main thread.
void restart_agent_server(App& app);

}  // namespace lib
