#include "agents/cli_detection.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <exception>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "host/app.hpp"
#include "host/lib_dispatch.hpp"
#include "util/async_runtime.hpp"
#include "util/guarded.hpp"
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
constexpr std::string_view kTerminal = "x-terminal-emulator";
constexpr int kLoginEndChecks = 20;
constexpr auto kLoginEndInterval = std::chrono::milliseconds(50);

// "exited with status 1", or "was ended by signal 9".
std::string exit_text(const util::Child& child) {
  int st = child.status().value_or(0);
  if (WIFSIGNALED(st)) return "was ended by signal " + std::to_string(WTERMSIG(st));
  return "exited with status " + std::to_string(WEXITSTATUS(st));
}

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

std::vector<std::string> check_args(std::string_view binary) {
  constexpr const char* kPrompt = "respond with OK";
  if (binary == "codex") return {"exec", "--skip-git-repo-check", kPrompt};
  // Headless Gemini CLI refuses an untrusted folder outright once it is signed in.
  if (binary == "gemini") return {"--skip-trust", "-p", kPrompt};
  if (binary == "opencode") return {"run", kPrompt};
  if (binary == "aider") return {"--message", kPrompt, "--yes-always", "--no-git"};
  return {"-p", kPrompt, "--max-turns", "1"};
}

LoginCommand login_command(std::string_view binary) {
  auto in_terminal = [](std::vector<std::string> argv) {
    std::string line;
    for (auto& a : argv) line += (line.empty() ? "" : " ") + a;
    return LoginCommand{std::move(argv), "Run `" + line + "` in a terminal, then check again."};
  };
  if (binary == "claude") return in_terminal({"claude", "auth", "login"});
  if (binary == "codex") return in_terminal({"codex", "login"});
  // Gemini CLI signs in from its own first interactive start.
  if (binary == "gemini") return in_terminal({"gemini"});
  if (binary == "opencode") return in_terminal({"opencode", "auth", "login"});
  return {{}, "Aider has no login of its own: it uses your provider's API key from its environment (for instance "
              "ANTHROPIC_API_KEY or OPENAI_API_KEY), then check again."};
}

namespace {

// The logins started in a terminal and the checks that outlived their deadline, each the leader of its own process
// group, until the application ends: a tool that retries a refused key for minutes must not outlive the office.
util::Guarded<std::vector<util::Child>>& left_running() {
  static auto* l = new util::Guarded<std::vector<util::Child>>();
  return *l;
}

void keep_until_exit(util::Child child) {
  auto list = left_running().lock();
  std::erase_if(*list, [](util::Child& c) { return c.try_wait() != util::Child::State::Running; });
  list->push_back(std::move(child));
}

}  // namespace

util::Result<bool, std::string> check_cli_auth(std::string_view binary, std::chrono::steady_clock::time_point deadline) {
  std::string name(binary);
  auto fail = [&](std::string_view why) { return util::Err("Failed to run " + name + ": " + std::string(why)); };
  if (!is_known(binary)) return fail(kUnknownAgent);
  // Standard error goes to a file rather than a pipe: a chatty program never stalls on it.
  auto err = util::make_scratch_file();
  if (!err) return fail(util::os_error(err.error()));
  std::vector<std::string> argv{name};
  for (auto& a : check_args(binary)) argv.push_back(std::move(a));
  util::SpawnOptions options{std::move(argv), {}, true};
  options.stderr_fd = err->get();
  options.new_process_group = true;
  auto child = util::spawn(options);
  if (!child) return fail(util::os_error(child.error()));
  auto done = util::collect_output(std::move(*child), deadline);
  if (!done) {
    keep_until_exit(std::move(done).error());
    return false;
  }
  // Lossy decoding never touches ASCII bytes, so "OK" is found in the raw output exactly when it is in the text.
  bool exited_ok = done->child.exited_with(0);
  if (exited_ok && done->out.find("OK") != std::string::npos) return true;
  std::string why = exited_ok ? name + " answered without \"OK\"" : name + " " + exit_text(done->child);
  std::string printed = util::first_lines(done->out + "\n" + util::read_scratch_file(err->get()));
  if (!printed.empty()) why += ": " + printed;
  return util::Err(std::move(why));
}

util::Result<std::optional<std::string>, std::string> launch_cli_login(std::string_view binary) {
  auto fail = [&](std::string_view why) {
    return util::Err("Failed to launch " + std::string(binary) + " login: " + std::string(why));
  };
  if (!is_known(binary)) return fail(kUnknownAgent);
  LoginCommand login = login_command(binary);
  if (login.argv.empty()) return std::optional<std::string>(login.hint);
  // A tool missing altogether is told as such, not as a terminal that closes at once.
  if (!find_binary(binary)) return fail(util::os_error(ENOENT));
  auto terminal = find_binary(kTerminal);
  if (!terminal) return std::optional<std::string>(login.hint);
  std::vector<std::string> argv{*terminal, "-e"};
  for (auto& a : login.argv) argv.push_back(std::move(a));
  util::SpawnOptions options{std::move(argv), {}, false};
  options.new_process_group = true;
  auto child = util::spawn(options);
  if (!child) return fail(util::os_error(child.error()));
  keep_until_exit(std::move(*child));
  return std::optional<std::string>();
}

void end_cli_programs() {
  auto list = left_running().lock();
  std::vector<util::Child> taken = std::move(*list);
  list->clear();
  for (auto& c : taken)
    if (c.try_wait() == util::Child::State::Running) ::kill(-c.pid(), SIGTERM);
  // A terminal that does not end at once is given a short while, then ended with all it started.
  for (int i = 0; i < kLoginEndChecks; ++i) {
    std::erase_if(taken, [](util::Child& c) { return c.try_wait() != util::Child::State::Running; });
    if (taken.empty()) return;
    std::this_thread::sleep_for(kLoginEndInterval);
  }
  for (auto& c : taken) {
    ::kill(-c.pid(), SIGKILL);
    c.wait();
  }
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
          auto ok = check_cli_auth(binary, deadline);
          if (!ok) return util::Err(std::move(ok).error());
          return util::OrderedJson(*ok);
        } catch (const std::exception& e) {
          return util::Err("Task join error: " + std::string(e.what()));
        }
      }();
      reply(std::move(result));
    });
  });

  table.add_sync("launch_cli_login", [](lib::Args& args, App&) -> lib::CommandResult {
    std::string binary = args.text("binary");
    if (args.failure()) return util::Err(*args.failure());
    auto r = launch_cli_login(binary);
    if (!r) return util::Err(std::move(r).error());
    return *r ? util::OrderedJson(**r) : util::OrderedJson(nullptr);
  });
}

}  // namespace cli_detection
