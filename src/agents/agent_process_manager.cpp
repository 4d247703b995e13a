#include "agents/agent_process_manager.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "host/app.hpp"
#include "agents/cli_detection.hpp"
#include "host/lib_dispatch.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/rfc3339.hpp"
#include "agents/workspace_watcher.hpp"

namespace agent_process_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunnerNotFound = "Quisk On CLI not found. Install with: pip install quiskon-sdk";
constexpr int kTerminateChecks = 50;
constexpr auto kTerminateInterval = std::chrono::milliseconds(100);

struct ManagedAgent {
  std::string slug;
  util::Child child;
  std::string agent_id;
  std::string started_at;
};

using Registry = std::map<std::string, ManagedAgent, std::less<>>;

// Lives for the whole process: the exit hook reaches it after everything else.
util::Guarded<Registry>& managed_agents() {
  static auto* r = new util::Guarded<Registry>();
  return *r;
}

auto log() { return util::logger("agent_process_manager"); }

// The runner's command line before the slug's own arguments, from the first of `quiskon`, `python3`, `python`
// that is on the search path.
std::optional<std::vector<std::string>> find_runner() {
  if (auto p = cli_detection::find_binary("quiskon")) return std::vector<std::string>{*p};
  for (std::string_view python : {"python3", "python"})
    if (auto p = cli_detection::find_binary(python)) return std::vector<std::string>{*p, "-m", "quiskon_sdk.bridge.cli"};
  return std::nullopt;
}

// Ends the children together: SIGTERM to each that has not been collected, one shared wait of up to 50 checks
// 100 ms apart, then SIGKILL to those still running and a wait for each. However many there are, the whole stop
// takes about 5 s at most.
void terminate_children(const std::vector<util::Child*>& children) {
  std::vector<util::Child*> running;
  for (util::Child* c : children) {
    if (c->collected()) continue;
    c->signal(SIGTERM);
    running.push_back(c);
  }
  // The checks keep to their 100 ms grid, so a loaded machine does not stretch the grace.
  const auto signalled = std::chrono::steady_clock::now();
  for (int i = 0; i < kTerminateChecks && !running.empty(); ++i) {
    std::erase_if(running, [](util::Child* c) { return c->try_wait() == util::Child::State::Exited; });
    if (!running.empty()) std::this_thread::sleep_until(signalled + (i + 1) * kTerminateInterval);
  }
  for (util::Child* c : running) c->signal(SIGKILL);
  for (util::Child* c : running) c->wait();
}

void terminate_child(util::Child& child) { terminate_children({&child}); }

}  // namespace

util::OrderedJson to_json(const ManagedAgentInfo& info) {
  util::OrderedJson j;
  j["slug"] = info.slug;
  j["pid"] = info.pid;
  j["running"] = info.running;
  j["started_at"] = info.started_at;
  return j;
}

util::Result<uint32_t, std::string> start_managed_agent(App& app, std::string_view slug, std::string_view quiskon_dir,
                                                        const std::optional<std::string>& agent_id) {
  if (!util::is_safe_path_component(slug)) return util::Err(std::string(util::kInvalidPath));
  auto data_dir = util::try_resolve_tilde(quiskon_dir);
  if (!data_dir) return util::Err(std::string(util::kNoHomeDir));

  auto registry = managed_agents().lock();
  if (auto it = registry->find(slug); it != registry->end()) {
    if (it->second.child.try_wait() == util::Child::State::Running) return static_cast<uint32_t>(it->second.child.pid());
    registry->erase(it);
  }

  auto argv = find_runner();
  if (!argv) return util::Err(std::string(kRunnerNotFound));
  for (const char* a : {"agent", "start", "--name"}) argv->emplace_back(a);
  argv->emplace_back(slug);
  // The runner registers under the id it is given, so that commands addressed to the agent reach its connection.
  std::vector<std::pair<std::string, std::string>> env{{"QUISKON_DIR", data_dir->string()}};
  if (agent_id && !agent_id->empty()) env.emplace_back("QUISKON_AGENT_ID", *agent_id);
  auto child = util::spawn({std::move(*argv), std::move(env), false});
  if (!child) return util::Err("Failed to start bridge runner: " + util::os_error(child.error()));

  std::string key(slug);
  std::string watcher_id = agent_id.value_or(key);
  auto pid = static_cast<uint32_t>(child->pid());
  registry->emplace(key, ManagedAgent{key, std::move(*child), watcher_id, util::rfc3339_now()});

  fs::path workspace = *data_dir / "agents" / key / "workspace";
  std::error_code ec;
  fs::create_directories(workspace, ec);
  if (ec) log()->warn("Failed to create workspace dir for {}: {}", util::quoted(key), util::os_error(ec.value()));
  if (auto w = workspace_watcher::start_workspace_watcher(watcher_id, workspace.string(), app); !w)
    log()->warn("Failed to start workspace watcher for {}: {}", util::quoted(watcher_id), util::quoted(w.error()));
  return pid;
}

void stop_managed_agent(std::string_view slug) {
  auto registry = managed_agents().lock();
  auto it = registry->find(slug);
  if (it == registry->end()) {
    workspace_watcher::stop_workspace_watcher(slug);
    return;
  }
  ManagedAgent agent = std::move(it->second);
  registry->erase(it);
  terminate_child(agent.child);
  workspace_watcher::stop_workspace_watcher(agent.agent_id);
}

std::vector<ManagedAgentInfo> list_managed_agents() {
  std::vector<ManagedAgentInfo> out;
  auto registry = managed_agents().lock();
  for (auto& [slug, agent] : *registry) {
    bool running = agent.child.try_wait() == util::Child::State::Running;
    out.push_back({slug, static_cast<uint32_t>(agent.child.pid()), running, agent.started_at});
  }
  return out;
}

void stop_all_managed_agents() {
  auto registry = managed_agents().lock();
  Registry taken = std::move(*registry);
  registry->clear();
  std::vector<util::Child*> children;
  for (auto& [slug, agent] : taken) children.push_back(&agent.child);
  terminate_children(children);
  for (auto& [slug, agent] : taken) workspace_watcher::stop_workspace_watcher(agent.agent_id);
}

void register_commands(lib::CommandTable& table) {
  table.add_sync("start_managed_agent", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string slug = args.text("agentSlug");
    std::string dir = args.text("quiskonDir");
    std::optional<std::string> agent_id = args.optional_text("agentId");
    if (args.failure()) return util::Err(*args.failure());
    auto pid = start_managed_agent(app, slug, dir, agent_id);
    if (!pid) return util::Err(std::move(pid).error());
    return util::OrderedJson(*pid);
  });
  table.add_sync("stop_managed_agent", [](lib::Args& args, App&) -> lib::CommandResult {
    std::string slug = args.text("agentSlug");
    if (args.failure()) return util::Err(*args.failure());
    stop_managed_agent(slug);
    return util::OrderedJson(nullptr);
  });
  table.add_sync("list_managed_agents", [](lib::Args&, App&) -> lib::CommandResult {
    util::OrderedJson list = util::OrderedJson::array();
    for (auto& info : list_managed_agents()) list.push_back(to_json(info));
    return list;
  });
}

}  // namespace agent_process_manager
