#include "host/lib.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "host/app.hpp"
#include "host/heartbeat.hpp"
#include "data/directory.hpp"
#include "host/lib_dispatch.hpp"
#include "util/async_runtime.hpp"
#include "util/os_error.hpp"

// The start-up sequence lives apart from the hooks so that code which only needs the hooks does not pull in the
// shell that `run` builds.
namespace lib {
namespace {

constexpr int kStartupFailure = 101;

// No core file, and no other process of the user may read this one's memory. A failure leaves the process as it
// was, which is no reason not to start.
void keep_out_of_core_dumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int fail(std::string_view message, std::string_view error) {
  std::cerr << message << ": " << error << std::endl;
  return kStartupFailure;
}

// Builds the configuration on a thread with an 8 MiB stack, as its building needs deep recursion room.
// Returns nothing after writing the failure line when the thread cannot be started or the building fails.
std::optional<shell::AppConfig> build_config_on_big_stack(int* status) {
  struct Job {
    std::optional<util::Result<shell::AppConfig, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result.emplace(shell::build_app_config());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    *status = fail("unable to create thread with 8MiB stack", util::os_error_debug(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::cerr << "the generated application configuration failed during its creation" << std::endl;
    *status = kStartupFailure;
    return std::nullopt;
  }
  return std::move(**job.result);
}

}  // namespace

int run() {
  // The process will hold the session token, passphrases and keys: no core dump may carry them to a file.
  keep_out_of_core_dumps();

  // 1. Data directory.
  auto data_dir = directory::ensure_quiskon_dirs();
  if (!data_dir) return fail("Failed to create ~/.quiskon/ directories", data_dir.error().debug());

  // 2-3. Token and its file.
  auto token = session_token::generate();
  if (!token) return fail("Failed to generate session token", token.error().debug());
  if (auto w = session_token::write_token_file(*data_dir, *token); !w)
    return fail("Failed to write session token", w.error().debug());

  // 4. A plain copy for the setup hook.
  std::string token_copy = token->copy();

  // 5. Vault manager: locked, no file touched.
  VaultManager vault(*data_dir / "keys" / "vault.enc");

  // 6. Database.
  auto db = Database::open(*data_dir);
  if (!db) return fail("Failed to initialise SQLite database", db.error().debug());
  heartbeat::close_shifts_left_open(*db, *data_dir);

  // 7. Shell application with its services.
  std::unique_ptr<shell::Shell> shell = shell::make_shell();

  // 8. Application state.
  AppState state{std::move(*token), util::Guarded<std::shared_ptr<AgentServer>>(), util::Guarded<VaultManager>(std::move(vault)),
                 util::Guarded<Database>(std::move(*db)), *data_dir};
  util::AsyncRuntime runtime;
  App app(*shell, runtime, state);

  // 9-10. Dispatcher and hooks.
  const CommandTable table = build_command_table();
  shell::Hooks hooks;
  hooks.dispatch = [&](shell::CommandRequest& req) { return dispatch_command(table, app, req); };
  hooks.setup = [&app, token_copy]() mutable { app_setup(app, std::move(token_copy)); };
  hooks.run_event = [&](shell::RunEvent ev) { on_run_event(app, ev); };
  hooks.interface_event = [&](std::string_view event, const util::Json& payload) { app.deliver(event, payload); };

  // 11. Application configuration.
  int status = 0;
  auto config = build_config_on_big_stack(&status);
  if (!config) return status;
  shell->configure(*config);
  app.set_config(*config);

  // 12. Build.
  if (auto built = shell->build(*config, std::move(hooks)); !built)
    return fail("Failed to build the application", built.error());

  // 13. Event loop. What the exit must write (the shifts' ends) and say (the agents' close frames) the run-event
  // hook does; everything else (tasks, the database) ends with the process, without waiting for background work.
  int code = shell->run();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace lib
