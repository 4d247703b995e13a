/*
 * Keeps one timestamp in a small file and uses it to date the shifts an earlier run never closed.
 * At start-up `close_shifts_left_open` reads that file, hands the moment to the database and only
 * then writes the present one; `start` spawns a coroutine that repeats the write through `beat`.
 * Reading and writing share one path helper and one text form, an RFC 3339 time followed by a line
 * feed.
 */
#include "host/heartbeat.hpp"

#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "data/database.hpp"
#include "host/app.hpp"
#include "host/lib.hpp"
#include "util/async_runtime.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace heartbeat {
namespace {

namespace asio = boost::asio;

std::filesystem::path file_of(const std::filesystem::path& data_dir) { return data_dir / "db" / "last_seen"; }

auto log() { return util::logger("lib"); }

void beat(const std::filesystem::path& data_dir, bool& failing) {
  auto w = write_last_seen(data_dir, std::chrono::system_clock::now());
  // A failure that repeats is written once, and its end once.
  if (!w && !failing) log()->warn("Failed to record the time the application last ran: {}", util::os_error(w.error()));
  if (w && failing) log()->info("Recording the time the application last ran again");
  // Remembers this outcome for the next call: fail, fail, succeed gives one warning and one
  // recovery line.
  failing = !w;
}

asio::awaitable<void> keep_beating(App& app) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto failing = std::make_shared<bool>(false);
  for (;;) {
    // The wait comes first, as start-up has already written a moment; the first timed write is
    // posted 30 s after the loop begins.
    timer.expires_after(kInterval);
    co_await timer.async_wait(asio::use_awaitable);
    asio::post(app.runtime().blocking_pool(), [&app, failing] { beat(app.state().data_dir, *failing); });
  }
}

}  // namespace

std::optional<util::SystemTime> read_last_seen(const std::filesystem::path& data_dir) {
  auto text = util::read_text_file(file_of(data_dir), 256);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  return util::parse_rfc3339(t);
}

util::Result<void, int> write_last_seen(const std::filesystem::path& data_dir, util::SystemTime t) {
  const auto file = file_of(data_dir);
  return util::replace_file(file, file.parent_path() / "last_seen.tmp", util::rfc3339(t) + "\n");
}

void close_shifts_left_open(Database& db, const std::filesystem::path& data_dir) {
  // Without a record (a data directory from before it was kept, or a lost file) the epoch: every shift then ends
  // at the last work its agent did in it, or where it began.
  const auto last_seen = read_last_seen(data_dir).value_or(util::SystemTime{});
  if (auto closed = db.close_open_shifts(last_seen); !closed)
    log()->error("Failed to close the shifts left open: {}", closed.error().text());
  else if (*closed > 0)
    log()->info("Closed {} shift(s) left open by the last run", *closed);
  // This must follow the read above, since it replaces the previous run's moment with the present
  // one.
  bool failing = false;
  beat(data_dir, failing);
}

void start(App& app) { app.runtime().spawn(keep_beating(app)); }

}  // namespace heartbeat
