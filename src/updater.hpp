#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

class App;
namespace lib { class CommandTable; }

namespace updater {

// An update offered by the release feed.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> body;
  std::optional<std::string> date;  // "YYYY-MM-DD H:MM:SS.f +HH:MM:SS"
};
util::OrderedJson to_json(const UpdateInfo& info);

// The release manifest (latest.json):
//   {"version": "0.2.0", "notes": "...", "pub_date": "<RFC 3339>",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};
// Reads a manifest for `platform`. Errors are texts that say what is wrong.
util::Result<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform);

// This machine's key in the manifest's platforms ("linux-x86_64", "linux-aarch64").
std::string current_platform();

// True when `candidate` is a newer semantic version than `current` ("1.2.3", optional "-pre" ranks lower).
bool is_newer(std::string_view candidate, std::string_view current);

// RFC 3339 text as the update notice writes it: "2026-01-02 3:04:05.0 +00:00:00"; nothing when unreadable.
std::optional<std::string> format_date(std::string_view rfc3339);

// The download's progress in whole percent: received * 100 / announced, capped at 100; 0 without an announced
// length (or one of 0).
int progress_percent(uint64_t received, std::optional<uint64_t> announced);

// The release's version as its signature's trusted comment carries it ("... version:0.2.0 ..."), or nothing.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks the feed: an update when it offers a newer version, else nothing; failures are only logged.
std::optional<UpdateInfo> check_for_update(App& app);

// Downloads, verifies and installs the offered update; returns an error text, or restarts the process into the
// new executable (and does not return) on success.
util::Result<void, std::string> download_and_install(App& app);

// The start-up notice: after 3 s, one check; emits "update-available" when an update is offered.
void startup_update_check(App& app);

// `check_for_update`, `install_update`.
void register_commands(lib::CommandTable& table);

}  // namespace updater
