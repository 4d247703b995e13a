/*
 * Pins the built-in shell configuration to exact values, so a deliberate change to the window,
 * policy, grants or updater has to be made here as well. Each test builds its own configuration
 * and shares no state with the others. The ASSERT on the result comes first because the later
 * checks dereference it.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppConfig, WindowVersionAndPolicy) {
  auto config = shell::build_app_config();
  ASSERT_TRUE(config);
  EXPECT_EQ("0.1.0", config->version);
  EXPECT_EQ("main", config->window.label);
  EXPECT_EQ("QuiskOn", config->window.title);
  EXPECT_EQ(1280, config->window.width);
  EXPECT_EQ(800, config->window.height);
  EXPECT_EQ(1024, config->window.min_width);
  EXPECT_EQ(700, config->window.min_height);

  const std::string csp = config->csp_text();
  // The total length also covers the font, script and image directives, whose sources are not
  // spelled out below: one more character in any of them gives 413 and fails.
  EXPECT_EQ(412u, csp.size());
  EXPECT_TRUE(csp.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "))
      << csp;
  // The leading "; " ties the match to the start of a directive, and the closing space means
  // further sources follow.
  EXPECT_NE(std::string::npos, csp.find("; connect-src 'self' ws://localhost:9746 https://api.anthropic.com "));
  EXPECT_TRUE(csp.ends_with("; worker-src 'self' blob:")) << csp;
  std::vector<std::string> order;
  for (const auto& d : config->csp) order.push_back(d.name);
  EXPECT_EQ((std::vector<std::string>{"default-src", "style-src", "font-src", "script-src", "img-src", "connect-src",
                                      "worker-src"}),
            order);
}

TEST(AppConfig, GrantsOnlyTheShellServicesTheInterfaceUses) {
  auto config = shell::build_app_config();
  ASSERT_TRUE(config);
  // The last row repeats a command granted to "main", so its refusal can only come from the window
  // label.
  const struct {
    std::string_view window, command;
    bool granted;
  } kCases[] = {
      {"main", "shell.write_text_file", true}, {"main", "shell.save_dialog", true},
      {"main", "shell.notify", true},          {"main", "shell.set_title", true},
      {"main", "shell.remove", false},         {"main", "shell.rename", false},
      {"main", "shell.read_text_file", false}, {"other", "shell.write_text_file", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.granted, config->is_granted(c.window, c.command)) << c.window << " " << c.command;
}

TEST(AppConfig, UpdateSettingsAndAssets) {
  auto config = shell::build_app_config();
  ASSERT_TRUE(config);
  // Must stop the test on a wrong count, since endpoints[0] is read next.
  ASSERT_EQ(1u, config->updater.endpoints.size());
  EXPECT_TRUE(config->updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config->updater.endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(152u, config->updater.pubkey.size());
  EXPECT_FALSE(config->updater.allow_loopback_http);
  // The unit tests are linked without the interface files.
  EXPECT_TRUE(config->assets.empty());
  EXPECT_EQ(nullptr, config->find_asset("/index.html"));
}

}  // namespace
