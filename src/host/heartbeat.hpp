#pragma once

// The last moment the application is known to have run, kept in `db/last_seen` under the data directory and moved
// on while it runs, so that the next start can close at that moment what a run cut short (killed, crashed, the
// machine gone) left open.

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/result.hpp"
#include "util/rfc3339.hpp"

class App;
class Database;

namespace heartbeat {

inline constexpr std::chrono::seconds kInterval{30};

// The moment written last; nothing when the file is missing or holds no time.
std::optional<util::SystemTime> read_last_seen(const std::filesystem::path& data_dir);

// Writes `t` as the whole file: a reader sees the old moment or the new one, never a part. Errors are errno values.
util::Result<void, int> write_last_seen(const std::filesystem::path& data_dir, util::SystemTime t);

// Start-up, before anything can open a shift: closes the shifts that the last run left open at the last moment it
// is known to have run (`Database::close_open_shifts`; with no record of it, at the last work their agents did),
// then records this run as running now. Failures are logged; the start goes on.
void close_shifts_left_open(Database& db, const std::filesystem::path& data_dir);

// Records the present moment every kInterval for the rest of the process (the writes on the blocking pool). Any
// thread; `app` must outlive the process's runtime.
void start(App& app);

}  // namespace heartbeat
