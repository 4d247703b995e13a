#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "QuiskOn";
  std::string url = "index.html";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 700;
};

// One directive of the content security policy with its sources, in the order they are written.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// What the updater is configured with: the release manifest's URL and the minisign public key (Base64 of the key
// file's two lines) that every update download must be signed with.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  // Plain http to a loopback feed; only the test harness turns it on.
  bool allow_loopback_http = false;
  // dpkg's lists of the files each installed package owns: a program one of them lists is updated through its
  // package, never by itself.
  std::string package_lists = "/var/lib/dpkg/info";
};

// What the main window's page may call on the shell's own services (the `shell.`-prefixed commands). The
// application's own commands need no grant.
struct CapabilityGrant {
  std::string window;
  std::vector<std::string> commands;
};

// One embedded interface file, served by its path ("/index.html", "/assets/index-abc.js").
struct Asset {
  std::string_view path;
  std::string_view mime_type;
  const unsigned char* data;
  size_t size;
};

// The generated application configuration.
struct AppConfig {
  std::string product_name = "QuiskOn";
  std::string identifier = "app.quiskon.desktop";
  std::string version = "0.1.0";
  WindowConfig window;
  std::vector<CspDirective> csp;
  // The page served at the root of the asset origin.
  std::string entry_path = "/index.html";
  // The interface files; empty in a program built without them (the test harness).
  std::span<const Asset> assets;
  std::vector<CapabilityGrant> capabilities;
  UpdaterSettings updater;

  // The policy as one header value: directives joined by "; ", sources by " ".
  std::string csp_text() const;
  // The file served for `path`, or nullptr.
  const Asset* find_asset(std::string_view path) const;
  // Whether `window`'s page is granted the shell command `command`.
  bool is_granted(std::string_view window, std::string_view command) const;
};

// Builds the configuration. Runs on a thread with a large stack (the start-up sequence sees to it). Fails when the
// embedded table is not servable (no entry page although files are embedded).
util::Result<AppConfig, std::string> build_app_config();

// The embedded interface files. The desktop program links the table generated from the built interface; any
// other program gets an empty one.
std::span<const Asset> embedded_assets();

}  // namespace shell
