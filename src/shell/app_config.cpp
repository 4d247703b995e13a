#include "shell/app_config.hpp"

namespace shell {
namespace {

// The release feed and the public half of the project's update signing key (config/update-key.pub, Base64).
constexpr const char* kUpdateEndpoint = "https://updates.quiskon.app/quiskon/desktop/releases/latest/download/latest.json";
constexpr const char* kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDAyOTUxRDYyNUY3RjU3RgpSV1IvOWZjbDFsRXBRRnVaMXllY3h1QlBy"
    "RDZxc3dTYlg2Vm8wam44RVJwNnZSL1J3aHc3UHY4Tgo=";

}  // namespace

util::Result<AppConfig, std::string> build_app_config() {
  AppConfig config;
  config.updater.endpoints = {kUpdateEndpoint};
  config.updater.pubkey = kUpdatePubkey;
  return config;
}

}  // namespace shell
