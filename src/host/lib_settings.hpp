#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace lib {

class CommandTable;

// The settings file `config.toml` of the data directory: the default model in a "[model]" section and the
// onboarding flag in "[app]". It is TOML-shaped, but every operation works on its lines or on substrings of its
// text, so that lines and sections it does not know survive a rewrite. Errors are the operating-system error's
// text. Nothing is cached: each call reads the file again. No lock is taken.
namespace settings {

// The provider and model name of the first "[model]" section, or none when the file is absent or either is
// missing. Fails when a present file cannot be read as UTF-8 text.
util::Result<std::optional<std::pair<std::string, std::string>>, std::string> load_default_model(
    const std::filesystem::path& data_dir);

// Drops every "[model]" section and appends a new one holding `provider` and `model`, unescaped.
util::Result<void, std::string> save_default_model(const std::filesystem::path& data_dir, std::string_view provider,
                                                   std::string_view model);

// Whether the text holds "onboarding_complete = true" anywhere. Never fails: an unreadable file is false.
bool is_onboarding_complete(const std::filesystem::path& data_dir);

// Sets the onboarding flag, creating the "[app]" section when the text has none.
util::Result<void, std::string> complete_onboarding(const std::filesystem::path& data_dir);

}  // namespace settings

// `save_default_model`, `load_default_model`, `is_onboarding_complete`, `complete_onboarding`.
void register_settings_commands(CommandTable& table);

}  // namespace lib
