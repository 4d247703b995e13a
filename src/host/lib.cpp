#include "host/lib.hpp"

#include <chrono>
#include <memory>

#include "agents/agent_process_manager.hpp"
#include "agents/cli_detection.hpp"
#include "agents/agent_server.hpp"
#include "host/app.hpp"
#include "host/heartbeat.hpp"
#include "host/updater.hpp"
#include "util/async_runtime.hpp"
#include "util/log.hpp"
#include "util/secure_string.hpp"

namespace lib {
namespace {

// The agent server start task: the server lives in the state's slot; without it the application runs on.
void start_agent_server(App& app, util::SecureString token) {
  auto server = AgentServer::start(app, ServerConfig{.token = std::move(token)});
  if (!server) {
    util::logger("lib")->error("Failed to start agent server: {}", server.error().text());
    return;
  }
  {
    auto slot = app.state().server.lock();
    *slot = std::move(*server);
  }
  util::logger("lib")->info("Agent WebSocket server started");
}

// How long the exit waits for the agents to answer their close frames.
constexpr std::chrono::seconds kGoodbyeLimit{2};

// The application ends: every shift ends with it, at this moment, and every agent is told it is going away. The
// interface is gone by now, so the shifts are closed here.
void end_the_day(App& app) {
  {
    auto db = app.state().db.lock();
    if (auto closed = db->close_open_shifts(std::chrono::system_clock::now()); !closed)
      util::logger("lib")->error("Failed to close the open shifts: {}", closed.error().text());
  }
  std::shared_ptr<AgentServer> server;
  {
    auto slot = app.state().server.lock();
    server = *slot;
  }
  if (server) server->close_connections(kGoodbyeLimit);
}

}  // namespace

void app_setup(App& app, std::string token_copy) {
  // The task keeps its copy in a wiping string; the plain text is wiped here.
  auto token = std::make_shared<util::SecureString>(token_copy);
  util::secure_wipe(token_copy.data(), token_copy.size());
  app.runtime().spawn([&app, token] { start_agent_server(app, token->clone()); });
  // The notice sleeps 3 s and then waits on the network: the blocking pool keeps the runtime's workers free.
  app.runtime().spawn_blocking([&app] { updater::startup_update_check(app); });
  heartbeat::start(app);
}

void restart_agent_server(App& app) {
  auto token = std::make_shared<util::SecureString>(app.state().session_token.view());
  app.runtime().spawn([&app, token] { start_agent_server(app, token->clone()); });
}

void on_run_event(App& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ExitRequested:
      agent_process_manager::stop_all_managed_agents();
      break;
    case shell::RunEvent::Exit:
      agent_process_manager::stop_all_managed_agents();
      end_the_day(app);
      cli_detection::end_cli_programs();
      break;
  }
}

}  // namespace lib
