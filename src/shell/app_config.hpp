#pragma once

#include <string>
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

// What the updater is configured with: the release manifest's URL and the minisign public key (Base64 of the key
// file's two lines) that every update download must be signed with.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  // Plain http to a loopback feed; only the test harness turns it on.
  bool allow_loopback_http = false;
};

// The generated application configuration.
struct AppConfig {
  std::string version = "0.1.0";
  WindowConfig window;
  UpdaterSettings updater;
};

// Builds the configuration. Runs on a thread with a large stack (the start-up sequence sees to it).
util::Result<AppConfig, std::string> build_app_config();

}  // namespace shell
