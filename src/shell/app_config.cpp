#include "shell/app_config.hpp"

namespace shell {

util::Result<AppConfig, std::string> build_app_config() { return AppConfig{}; }

}  // namespace shell
