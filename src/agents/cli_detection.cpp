#include "agents/cli_detection.hpp"

#include <exception>

#include <boost/asio/steady_timer.hpp>

#include "host/app.hpp"
#include "host/lib_dispatch.hpp"
#include "util/async_runtime.hpp"
#include "util/os_error.hpp"
#include "util/process.hpp"
#include "util/utf8.hpp"

namespace cli_detection {
namespace {

bool is_known(std::string_view binary) {
  for (auto& a : kKnownCliAgents)
    if (a.binary_name == binary) return true;
  return false;
}

constexpr std::string_view kUnknownAgent = "unknown command-line agent";

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

util::OrderedJson to_json(const DetectedCLIAgent& a) {
  util::OrderedJson j;
  j["binary_name"] = a.binary_name;
  j["binary_path"] = a.binary_path;
  j["display_name"] = a.display_name;
  j["provider"] = a.provider;
  j["available"] = a.available;
  return j;
}

std::optional<std::string> find_binary(std::string_view name) {
  auto child = util::spawn({{"which", std::string(name)}, {}, true});
  if (!child) return std::nullopt;
  auto done = util::collect_output(std::move(*child), std::nullopt);
  if (!done || !done->child.exited_with(0)) return std::nullopt;
  std::string text = util::utf8_lossy(done->out);
  std::string_view line = trim(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::vector<DetectedCLIAgent> detect_rows() {
  std::vector<DetectedCLIAgent> rows;
  for (auto& a : kKnownCliAgents) {
    auto path = find_binary(a.binary_name);
    rows.push_back({std::string(a.binary_name), path.value_or(""), std::string(a.display_name),
                    std::string(a.provider), path.has_value()});
  }
  return rows;
}

util::Result<bool, std::string> check_cli_auth(std::string_view binary, std::chrono::steady_clock::time_point deadline,
                                               boost::asio::io_context& io) {
  auto fail = [&](std::string_view why) { return util::Err("Failed to run " + std::string(binary) + ": " + std::string(why)); };
  if (!is_known(binary)) return fail(kUnknownAgent);
  // Standard error goes to /dev/null: captured and never read, a chatty program would fill the pipe and hang.
  auto child = util::spawn({{std::string(binary), "-p", "respond with OK", "--max-turns", "1"}, {}, true});
  if (!child) return fail(util::os_error(child.error()));
  auto done = util::collect_output(std::move(*child), deadline);
  if (!done) {
    util::reap_in_background(io, std::move(done).error());
    return false;
  }
  // Lossy decoding never touches ASCII bytes, so "OK" is found in the raw output exactly when it is in the text.
  return done->child.exited_with(0) && done->out.find("OK") != std::string::npos;
}

util::Result<void, std::string> launch_cli_login(std::string_view binary, boost::asio::io_context& io) {
  auto fail = [&](std::string_view why) {
    return util::Err("Failed to launch " + std::string(binary) + " login: " + std::string(why));
  };
  if (!is_known(binary)) return fail(kUnknownAgent);
  auto child = util::spawn({{std::string(binary), "login"}, {}, false});
  if (!child) return fail(util::os_error(child.error()));
  util::reap_in_background(io, std::move(*child));
  return util::Ok{};
}

void register_commands(lib::CommandTable& table) {
  table.add_sync("detect_cli_agents", [](lib::Args&, App&) -> lib::CommandResult {
    util::OrderedJson list = util::OrderedJson::array();
    for (auto& row : detect_rows()) list.push_back(to_json(row));
    return list;
  });

  table.add_async("check_cli_auth", [](lib::Args& args, App& app, lib::Reply reply) {
    std::string binary = args.text("binary");
    if (args.failure()) return reply(util::Err(*args.failure()));
    auto deadline = std::chrono::steady_clock::now() + kAuthCheckTimeout;
    // The answer is due at the deadline even when every blocking thread is busy and the check has not begun.
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), deadline);
    timer->async_wait([reply, timer](const boost::system::error_code& ec) {
      if (!ec) reply(util::OrderedJson(false));
    });
    app.runtime().spawn_blocking([binary, deadline, reply, &app] {
      lib::CommandResult result = [&]() -> lib::CommandResult {
        try {
          auto ok = check_cli_auth(binary, deadline, app.runtime().io());
          if (!ok) return util::Err(std::move(ok).error());
          return util::OrderedJson(*ok);
        } catch (const std::exception& e) {
          return util::Err("Task join error: " + std::string(e.what()));
        }
      }();
      reply(std::move(result));
    });
  });

  table.add_sync("launch_cli_login", [](lib::Args& args, App& app) -> lib::CommandResult {
    std::string binary = args.text("binary");
    if (args.failure()) return util::Err(*args.failure());
    if (auto r = launch_cli_login(binary, app.runtime().io()); !r) return util::Err(std::move(r).error());
    return util::OrderedJson(nullptr);
  });
}

}  // namespace cli_detection
