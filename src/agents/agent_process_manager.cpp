#include "agents/agent_process_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "host/app.hpp"
#include "agents/cli_detection.hpp"
#include "host/lib_dispatch.hpp"
#include "data/database.hpp"
#include "host/lib.hpp"
#include "util/async_runtime.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"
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
  util::Fd stderr_file;  // what the runner says, the last line of which tells why it ended
};

using Registry = std::map<std::string, ManagedAgent, std::less<>>;

// Lives for the whole process: the exit hook reaches it after everything else.
util::Guarded<Registry>& managed_agents() {
  static auto* r = new util::Guarded<Registry>();
  return *r;
}

auto log() { return util::logger("agent_process_manager"); }

// The runner's command line before the slug's own arguments: the `quiskon` beside this program (so that a build
// tree and an installed copy each find their own), else the first of `quiskon`, `python3`, `python` that is on
// the search path.
std::optional<std::vector<std::string>> find_runner() {
  fs::path self = util::self_executable();
  if (!self.empty()) {
    fs::path beside = self.parent_path() / "quiskon";
    if (::access(beside.c_str(), X_OK) == 0 && fs::is_regular_file(beside)) return std::vector<std::string>{beside};
  }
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

// What the hire stored of the agent, for the runner: the identity it registers with and the tool it runs. Nothing
// is passed when the row cannot be read; the runner then goes by the slug.
std::vector<std::pair<std::string, std::string>> stored_hire(App& app, const std::string& agent_id) {
  std::vector<std::pair<std::string, std::string>> env;
  auto rows = app.state().db.lock()->load_all_agents();
  if (!rows) return env;
  for (auto& row : *rows) {
    if (row.id != agent_id) continue;
    util::Json identity{{"id", row.id}, {"name", row.name}, {"role", row.role}, {"createdAt", row.created_at}};
    identity["title"] = row.title.value_or("");
    identity["department"] = row.department.value_or("");
    if (row.model) identity["model"] = *row.model;
    if (row.provider) identity["provider"] = *row.provider;
    if (row.system_prompt) identity["systemPrompt"] = *row.system_prompt;
    if (row.avatar_config) {
      util::Json avatar = util::Json::parse(*row.avatar_config, nullptr, false);
      if (avatar.is_object()) identity["avatar"] = avatar;
    }
    env.emplace_back("QUISKON_AGENT_IDENTITY", identity.dump(-1, ' ', false, util::Json::error_handler_t::replace));
    util::Json extras = util::Json::parse(row.config_json.value_or("null"), nullptr, false);
    if (extras.is_object() && extras.contains("tool") && extras["tool"].is_string())
      env.emplace_back("QUISKON_AGENT_TOOL", extras["tool"].get<std::string>());
  }
  return env;
}

// Why a runner ended: the last line it wrote, else its exit status.
std::string exit_reason(ManagedAgent& agent) {
  std::string said = agent.stderr_file ? util::read_scratch_file(agent.stderr_file.get()) : std::string();
  std::string last;
  for (std::string_view rest = said; !rest.empty();) {
    size_t nl = rest.find('\n');
    std::string line = util::first_lines(rest.substr(0, nl), 1);
    if (!line.empty()) last = line;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  constexpr std::string_view kPrefix = "quiskon: ";
  if (last.starts_with(kPrefix)) last.erase(0, kPrefix.size());
  if (!last.empty()) return last;
  int st = agent.child.status().value_or(0);
  if (WIFSIGNALED(st)) return "the bridge runner was ended by signal " + std::to_string(WTERMSIG(st));
  return "the bridge runner exited with status " + std::to_string(WEXITSTATUS(st));
}

// Tells the interface when the runner of `slug` ends by itself; a runner that a stop ended is no longer in the
// registry and goes untold.
void watch_exit(App& app, const std::string& slug, const util::Child& child) {
  int dup = child.pidfd() < 0 ? -1 : ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  auto ended = std::make_shared<boost::asio::posix::stream_descriptor>(app.runtime().io(), dup);
  pid_t pid = child.pid();
  ended->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                    [ended, &app, slug, pid](const boost::system::error_code& ec) {
                      if (ec) return;
                      util::OrderedJson event;
                      {
                        auto registry = managed_agents().lock();
                        auto it = registry->find(slug);
                        if (it == registry->end() || it->second.child.pid() != pid) return;
                        if (it->second.child.try_wait() == util::Child::State::Running) return;
                        event["slug"] = slug;
                        event["agentId"] = it->second.agent_id;
                        event["reason"] = exit_reason(it->second);
                      }
                      app.emit("managed-agent-exited", std::move(event));
                    });
}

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
  if (agent_id && !agent_id->empty()) {
    env.emplace_back("QUISKON_AGENT_ID", *agent_id);
    for (auto& e : stored_hire(app, *agent_id)) env.push_back(std::move(e));
  }
  auto said = util::make_scratch_file();
  util::SpawnOptions options{std::move(*argv), std::move(env), false};
  if (said) options.stderr_fd = said->get();
  auto child = util::spawn(options);
  if (!child) return util::Err("Failed to start bridge runner: " + util::os_error(child.error()));

  std::string key(slug);
  std::string watcher_id = agent_id.value_or(key);
  auto pid = static_cast<uint32_t>(child->pid());
  watch_exit(app, key, *child);
  registry->emplace(key, ManagedAgent{key, std::move(*child), watcher_id, util::rfc3339_now(),
                                      said ? std::move(*said) : util::Fd()});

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
