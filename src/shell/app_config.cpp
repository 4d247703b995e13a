#include "shell/app_config.hpp"

#include <algorithm>

namespace shell {
namespace {

// The hosts our own code talks to: the provider APIs of the LLM client, the agent server on loopback, and the
// web-font services (kept in the policy although the fonts are bundled with the interface).
std::vector<CspDirective> content_security_policy() {
  return {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'", "https://fonts.googleapis.com"}},
      {"font-src", {"'self'", "https://fonts.gstatic.com"}},
      {"script-src", {"'self'", "'unsafe-eval'"}},
      {"img-src", {"'self'", "asset:", "https://asset.localhost", "data:"}},
      {"connect-src",
       {"'self'", "ws://localhost:9746", "https://api.anthropic.com", "https://api.openai.com",
        "https://generativelanguage.googleapis.com", "http://localhost:*", "ipc:", "ipc://localhost", "blob:"}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

// Window title, dialogs, notifications and writing text files (to a path a save dialog returned). Nothing else:
// no deletion, rename or reading outside these.
std::vector<std::string> main_window_shell_commands() {
  return {
      "shell.set_title",
      "shell.open_dialog",
      "shell.save_dialog",
      "shell.ask",
      "shell.confirm",
      "shell.message",
      "shell.notification_permission",
      "shell.request_notification_permission",
      "shell.notify",
      "shell.write_text_file",
  };
}

// The release feed and the public half of the project's update signing key (config/update-key.pub, Base64).
constexpr const char* kUpdateEndpoint = "https://updates.quiskon.app/quiskon/desktop/releases/latest/download/latest.json";
constexpr const char* kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDAyOTUxRDYyNUY3RjU3RgpSV1IvOWZjbDFsRXBRRnVaMXllY3h1QlBy"
    "RDZxc3dTYlg2Vm8wam44RVJwNnZSL1J3aHc3UHY4Tgo=";

}  // namespace

[[gnu::weak]] std::span<const Asset> embedded_assets() { return {}; }

std::string AppConfig::csp_text() const {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

const Asset* AppConfig::find_asset(std::string_view path) const {
  auto it = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

bool AppConfig::is_granted(std::string_view window, std::string_view command) const {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const CapabilityGrant& g) {
    return g.window == window && std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
  });
}

util::Result<AppConfig, std::string> build_app_config() {
  AppConfig config;
  config.csp = content_security_policy();
  config.assets = embedded_assets();
  config.capabilities = {{config.window.label, main_window_shell_commands()}};
  config.updater.endpoints = {kUpdateEndpoint};
  config.updater.pubkey = kUpdatePubkey;
  if (!config.assets.empty() && config.find_asset(config.entry_path) == nullptr)
    return util::Err("the embedded interface has no " + config.entry_path);
  return config;
}

}  // namespace shell
