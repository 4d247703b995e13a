#include "lib.hpp"

#include "agent_process_manager.hpp"
#include "app.hpp"
#include "updater.hpp"
#include "util/async_runtime.hpp"
#include "util/secure_string.hpp"

namespace lib {

void app_setup(App& app, std::string token_copy) {
  util::secure_wipe(token_copy.data(), token_copy.size());
  // The notice sleeps 3 s and then waits on the network: the blocking pool keeps the runtime's workers free.
  app.runtime().spawn_blocking([&app] { updater::startup_update_check(app); });
}

void on_run_event(App& app, shell::RunEvent event) {
  (void)app;
  switch (event) {
    case shell::RunEvent::ExitRequested:
    case shell::RunEvent::Exit:
      agent_process_manager::stop_all_managed_agents();
      break;
  }
}

}  // namespace lib
