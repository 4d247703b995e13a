#pragma once

#include <chrono>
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

// A field of a signature's trusted comment ("quiskon version:0.2.0 platform:linux-x86_64 file:x" holds
// "version" and "platform"), or nothing when it has none of that name.
std::optional<std::string> trusted_comment_field(std::string_view trusted_comment, std::string_view name);

// Succeeds when `bytes` are an ELF executable this machine can run (its class, byte order and architecture);
// fails with "not an executable for <platform>".
util::Result<void, std::string> check_executable(std::string_view bytes);

// How long the download of an update may take in all, however steadily the feed trickles.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit = std::chrono::minutes(15);

// The text `install_update` fails with, before any download, where the program cannot update itself.
inline constexpr std::string_view kUpdatedByPackage =
    "This installation cannot update itself: update it with the system's package manager";

// Whether `executable` may be replaced by an update of its own: this user can write it and its folder, and no
// package that dpkg installed (its file lists in `package_lists`) owns it. Installs under /usr from the Debian
// package, or in a folder the user cannot write, are updated through the package manager.
bool installs_updates_itself(const std::string& executable, const std::string& package_lists);

// Checks the feed: an update when it offers a newer version, else nothing; failures are only logged.
std::optional<UpdateInfo> check_for_update(App& app);

// Downloads (within `download_limit`), verifies and installs the offered update; returns an error text, or
// restarts the process into the new executable (and does not return) on success; the restart runs on the main
// loop, after every answer and event queued before it. One install at a time writes and restarts; a second one
// waits for its turn. When the new executable cannot be started the old one is put
// back and the error returned.
util::Result<void, std::string> download_and_install(App& app,
                                                     std::chrono::milliseconds download_limit = kDownloadTimeLimit);

// The start-up notice: after 3 s, one check; emits "update-available" when an update is offered, and keeps that
// notice for `get_update_notice` (null until then), so a page that subscribes late still learns of it.
void startup_update_check(App& app);

// `check_for_update`, `install_update`, `get_update_notice`, `can_install_update` (whether this program installs
// its own updates, see `installs_updates_itself`) and `restart_app` (the process becomes its own executable anew;
// answers only with the error when that fails).
void register_commands(lib::CommandTable& table);

}  // namespace updater
