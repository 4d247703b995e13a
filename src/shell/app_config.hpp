#pragma once

#include <string>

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

// The generated application configuration.
struct AppConfig {
  std::string version = "0.1.0";
  WindowConfig window;
};

// Builds the configuration. Runs on a thread with a large stack (the start-up sequence sees to it).
util::Result<AppConfig, std::string> build_app_config();

}  // namespace shell
