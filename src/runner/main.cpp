// The bridge runner: `quiskon agent start --name <slug>`, started by the application for one agent, with QUISKON_DIR
// naming the data directory, QUISKON_AGENT_ID the agent's id, and QUISKON_AGENT_IDENTITY and QUISKON_AGENT_TOOL what
// its hire recorded (the register payload as JSON, and the tool's program name).

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runner/bridge.hpp"
#include "util/paths.hpp"
#include "util/rfc3339.hpp"

namespace {

constexpr const char* kUsage = "usage: quiskon agent start --name <slug>\n";

std::string env_or(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

const char* tool_label(std::string_view binary) {
  if (binary == "claude") return "Claude Code";
  if (binary == "codex") return "Codex CLI";
  if (binary == "gemini") return "Gemini CLI";
  if (binary == "opencode") return "OpenCode";
  if (binary == "aider") return "Aider";
  return nullptr;
}

// The register payload: what the hire stored, under the agent's id; from the slug alone when nothing was stored.
util::Json identity_for(const std::string& agent_id, const std::string& slug) {
  util::Json stored = util::Json::parse(env_or("QUISKON_AGENT_IDENTITY", "null"), nullptr, false);
  if (!stored.is_object()) {
    stored = {{"name", slug},
              {"role", "coder"},
              {"title", "CLI Agent"},
              {"department", "Engineering"},
              {"createdAt", util::rfc3339_now()}};
  }
  stored["id"] = agent_id;
  if (!stored.contains("capabilities")) stored["capabilities"] = {"code", "chat"};
  return stored;
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the application that started this runner, however it ends.
  pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 1;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() != 4 || args[0] != "agent" || args[1] != "start" || args[2] != "--name") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string slug(args[3]);
  if (!util::is_safe_path_component(slug)) {
    std::fprintf(stderr, "quiskon: %s\n", std::string(util::kInvalidPath).c_str());
    return 2;
  }
  std::string dir = env_or("QUISKON_DIR");
  if (dir.empty()) {
    std::fputs("quiskon: QUISKON_DIR is not set\n", stderr);
    return 2;
  }

  runner::BridgeOptions options;
  options.data_dir = util::resolve_tilde(dir);
  options.agent_id = env_or("QUISKON_AGENT_ID", slug);
  options.identity = identity_for(options.agent_id, slug);
  std::string tool = env_or("QUISKON_AGENT_TOOL");
  options.tool = runner::tool_named(tool);
  options.tool_label = options.tool ? tool_label(tool) : tool;
  options.workspace = options.data_dir / "agents" / slug / "workspace";
  std::error_code ec;
  std::filesystem::create_directories(options.workspace, ec);
  runner::run_bridge(options);
}
