/*
 * Keeps one agent connected to the application over a WebSocket and does the work that arrives
 * there by spawning a command-line tool. One thread drives the coroutines: main_task connects,
 * authenticates and registers, read_loop then puts commands into a bounded queue, and work_loop
 * takes them one by one through chat or task into run_tool. The tool's output passes through a
 * TurnReader, and the outcome goes back as a message. Failures and signals meet in finish, which
 * stops the loop so that run can end the process.
 */
#include "runner/bridge.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/rfc3339.hpp"
#include "util/utf8.hpp"

namespace runner {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so each caller has to look at it.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The agent server may still be starting when the runner does: it is tried for about half a minute.
constexpr int kConnectAttempts = 60;
// The first attempt does not wait, so 60 attempts contain 59 pauses, or 29.5 s plus the time the
// attempts themselves take.
constexpr auto kConnectInterval = std::chrono::milliseconds(500);
constexpr int kAuthFailedCode = 4001;
// How long a tool is given to end on SIGTERM before its whole group is killed.
constexpr int kToolEndChecks = 30;
// With 30 checks this gives the group about 3 s.
constexpr auto kToolEndInterval = std::chrono::milliseconds(100);
// Stays below 100 because the number of steps is not known in advance; the end of a task is told
// by its task_result message.
constexpr int kMaxProgress = 90;

// Text of nothing but whitespace comes out empty: the first erase removes everything, and in the
// second npos + 1 wraps to 0, which is a valid position in an empty string.
std::string trimmed(std::string s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  s.erase(0, std::min(s.size(), s.find_first_not_of(kSpace)));
  s.erase(s.find_last_not_of(kSpace) + 1);
  return s;
}

std::string text_at(const util::Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What one run of the tool came to.
struct ToolRun {
  // Also filled in as far as possible on failure, since result_payload reports its tokens and cost
  // either way.
  TurnOutcome outcome;
  std::string failure;  // empty when the tool answered
};

// Ends the process group `group` leads: SIGTERM, a short grace, then SIGKILL. `group` is our child.
void end_group(pid_t group) {
  // A negative pid addresses the whole group. Failure here usually means that no member is left to
  // signal.
  if (::kill(-group, SIGTERM) != 0) return;
  for (int i = 0; i < kToolEndChecks; ++i) {
    int st;
    ::waitpid(group, &st, WNOHANG);  // our own child would otherwise linger as a
                                     // zombie member of the group
    if (::kill(-group, 0) != 0) return;
    // This blocks the calling thread, and with it the event loop when finish is the caller.
    std::this_thread::sleep_for(kToolEndInterval);
  }
  ::kill(-group, SIGKILL);
  int st;
  ::waitpid(group, &st, 0);
}

// The members need no lock because the handlers and coroutines that touch them run on the one
// thread inside io_.run().
class Bridge {
 public:
  Bridge(asio::io_context& io, const BridgeOptions& o)
      : io_(io), o_(o), ws_(io), queue_(io, 1024), signals_(io, SIGTERM, SIGINT, SIGHUP) {}

  [[noreturn]] void run() {
    // This pending wait also gives the loop work to do, so io_.run() does not return merely
    // because the coroutines are idle.
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) finish(0, "told to stop");
    });
    asio::co_spawn(io_, main_task(), asio::detached);
    io_.run();
    std::fprintf(stderr, "quiskon: %s\n", why_.c_str());
    std::fflush(stderr);
    // The stopped operations still hold the connection, the queue and the tool's pipes; the work is over, so the
    // process ends here instead of tearing them down under each other.
    std::_Exit(status_);
  }

 private:
  void finish(int status, std::string why) {
    // The first reason wins. Stopping can make other operations fail, and those later calls must
    // not replace the status and the message.
    if (finished_) return;
    finished_ = true;
    status_ = status;
    why_ = std::move(why);
    // Has to happen before the process ends, because run leaves through _Exit and no destructor
    // would take care of the tool.
    if (tool_group_) end_group(*tool_group_);
    tool_group_.reset();
    io_.stop();
  }

  awaitable<void> main_task() {
    if (auto why = co_await connect(); !why.empty()) co_return finish(1, why);
    // No temporaries of class type inside a co_await expression: GCC 12 may destroy them twice.
    util::Json identity = o_.identity, punch = punch_on();
    co_await send("register", std::move(identity));
    co_await send("punch", std::move(punch));
    // Started only after both messages are written. From here on work_loop is the only sender,
    // which keeps the rule that a WebSocket stream may have just one write in progress.
    asio::co_spawn(io_, work_loop(), asio::detached);
    co_await read_loop();
  }

  util::Json punch_on() const {
    return {{"agentId", o_.agent_id}, {"type", "quisk_on"}, {"timestamp", util::rfc3339_now()}};
  }

  // Connects, upgrades and authenticates; the reason when it gave up, else "".
  awaitable<std::string> connect() {
    // The host must be a numeric address, as no name lookup is done.
    tcp::endpoint server(asio::ip::make_address(o_.host), o_.port);
    std::string why;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      if (attempt > 0) {
        asio::steady_timer wait(io_, kConnectInterval);
        co_await wait.async_wait(kAwait);
      }
      // Read again on each attempt, so a token file that appears or changes while the server is
      // starting is picked up.
      auto token = util::read_text_file(o_.data_dir / ".session_token");
      if (!token) {
        why = "No session token in " + o_.data_dir.string() + ": " + token.error();
        continue;
      }
      auto& socket = ws_.next_layer();
      boost::system::error_code ignored;
      // Drops the socket a failed attempt left open. On the first pass there is nothing to close,
      // and the error is of no interest.
      socket.close(ignored);
      auto [ec] = co_await socket.async_connect(server, kAwait);
      if (ec) {
        why = "Cannot reach the application's agent server on " + o_.host + ":" + std::to_string(o_.port) + ": " +
              ec.message();
        continue;
      }
      std::string authority = o_.host + ":" + std::to_string(o_.port);
      auto [hs] = co_await ws_.async_handshake(authority, "/", kAwait);
      if (hs) {
        why = "The agent server refused the connection: " + hs.message();
        continue;
      }
      std::string auth = auth_frame(trimmed(*token));
      // A successful write does not mean the token was accepted. A refusal shows up later in
      // read_loop as close code 4001.
      auto [wr, n] = co_await ws_.async_write(asio::buffer(auth), kAwait);
      if (wr) {
        why = "The agent server closed the connection: " + wr.message();
        continue;
      }
      co_return std::string();
    }
    co_return why;
  }

  static std::string auth_frame(std::string token) {
    return util::Json{{"type", "auth"}, {"token", std::move(token)}}.dump();
  }

  std::string message_frame(std::string type, util::Json payload) const {
    util::Json message{{"agent_id", o_.agent_id},
                       {"type", std::move(type)},
                       {"payload", std::move(payload)},
                       {"timestamp", util::rfc3339_now()}};
    // Tool output can hold bytes that are not valid UTF-8. The replace handler turns them into
    // replacement characters, where the default one would throw.
    return message.dump(-1, ' ', false, util::Json::error_handler_t::replace);
  }

  awaitable<void> send(const char* type, util::Json payload) {
    // The frame lives in the coroutine until the write completes, because asio::buffer only refers
    // to it.
    std::string frame = message_frame(type, std::move(payload));
    auto [ec, n] = co_await ws_.async_write(asio::buffer(frame), kAwait);
    if (ec) finish(1, "The connection to the application ended: " + ec.message());
  }

  awaitable<void> read_loop() {
    for (;;) {
      boost::beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
      if (ec) {
        if (ws_.reason().code == kAuthFailedCode)
          co_return finish(1, "The agent server refused this launch's session token");
        co_return finish(1, "The connection to the application ended: " + ec.message());
      }
      // With exceptions turned off, malformed text gives a discarded value, and the next line
      // skips it like other frames without a usable payload.
      util::Json frame = util::Json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
      if (frame.is_discarded() || !frame.is_object() || !frame.contains("payload")) continue;
      util::Json command = frame["payload"];
      if (!command.is_object()) continue;
      std::string type = text_at(command, "type");
      if (type != "chat" && type != "assign_task") continue;
      // When 1024 commands are waiting this suspends, and no further frame is read until work_loop
      // takes one out.
      co_await queue_.async_send(boost::system::error_code{}, std::move(command), kAwait);
    }
  }

  // One piece of work at a time, the rest in order of arrival.
  awaitable<void> work_loop() {
    for (;;) {
      auto [ec, command] = co_await queue_.async_receive(kAwait);
      if (ec) co_return;
      if (text_at(command, "type") == "chat") {
        std::string message = text_at(command, "message");
        co_await chat(std::move(message));
        continue;
      }
      util::Json task_record =
          command.contains("task") && command["task"].is_object() ? command["task"] : util::Json::object();
      co_await task(std::move(task_record));
    }
  }

  awaitable<void> chat(std::string message) {
    // A chat carries on the session of the previous one and may not edit files, while a task
    // starts with an empty session, may edit and leaves chat_session_ alone.
    TurnRequest request{std::move(message), chat_session_, false};
    ToolRun run = co_await run_tool(request, nullptr);
    std::string answer;
    if (run.failure.empty()) {
      chat_session_ = run.outcome.session;
      answer = run.outcome.text.empty() ? label() + " gave no answer." : run.outcome.text;
    } else {
      // A conversation the tool cannot continue is not tried again.
      chat_session_.clear();
      answer = label() + " could not answer: " + run.failure;
    }
    util::Json reply = chat_payload(answer);
    co_await send("chat_response", std::move(reply));
  }

  util::Json chat_payload(const std::string& answer) const {
    return {{"agentId", o_.agent_id}, {"message", answer}, {"timestamp", util::rfc3339_now()}};
  }

  util::Json working(const std::string& id, const std::string& title, int progress) const {
    return {{"agentId", o_.agent_id},
            {"status", "working"},
            {"currentTask", {{"taskId", id}, {"title", title}, {"progress", progress}}}};
  }

  util::Json idle() const { return {{"agentId", o_.agent_id}, {"status", "quisked_on"}}; }

  awaitable<void> task(util::Json task) {
    std::string id = text_at(task, "id"), title = text_at(task, "title");
    std::string started = util::rfc3339_now();
    // The steady clock measures the duration, so a change of the system time cannot distort it;
    // the wall-clock text above is only the reported start.
    auto began = Clock::now();
    util::Json started_work = working(id, title, 0);
    co_await send("status_update", std::move(started_work));
    TurnRequest request{task_prompt(task), "", true};
    Progress progress{id, title};
    ToolRun run = co_await run_tool(request, &progress);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::string format = text_at(task, "outputFormat");
    // An unknown or missing format is reported as plain text, matching the default branch of
    // task_prompt.
    if (format != "markdown" && format != "json") format = "text";
    util::Json result = result_payload(id, title, started, ms, format, run), done = idle();
    co_await send("task_result", std::move(result));
    co_await send("status_update", std::move(done));
  }

  // A non-empty failure decides the status. The output is then an error message, so its type
  // becomes "text" whatever format was asked for, and missing token or cost figures are sent as 0.
  util::Json result_payload(const std::string& id, const std::string& title, const std::string& started, int64_t ms,
                            const std::string& format, const ToolRun& run) const {
    bool ok = run.failure.empty();
    return {{"taskId", id},
            {"agentId", o_.agent_id},
            {"status", ok ? "completed" : "failed"},
            {"output", ok ? run.outcome.text : label() + " failed: " + run.failure},
            {"outputType", ok ? format : "text"},
            {"tokensUsed", run.outcome.tokens.value_or(0)},
            {"cost", run.outcome.cost.value_or(0.0)},
            {"duration", ms},
            {"timestamp", started},
            {"title", title}};
  }

  // The task a run works on, whose progress it reports as the tool's output moves on.
  struct Progress {
    std::string task_id;
    std::string title;
    int steps = 0;
  };

  std::string label() const { return o_.tool_label.empty() ? std::string("The tool") : o_.tool_label; }

  // Runs the tool once and turns each way it can go wrong into a failure text. progress is null
  // for a chat, which then sends no status updates.
  awaitable<ToolRun> run_tool(const TurnRequest& request, Progress* progress) {
    ToolRun run;
    if (!o_.tool) {
      run.failure = o_.tool_label.empty() ? "no command-line tool is recorded for this agent"
                                          : "\"" + o_.tool_label + "\" is not a command-line tool the runner knows";
      co_return run;
    }
    // Standard error goes to a file, so a tool that writes a lot there cannot stall on a full pipe
    // while only standard output is being read.
    auto err = util::make_scratch_file();
    if (!err) {
      run.failure = "cannot be started: " + util::os_error(err.error());
      co_return run;
    }
    util::SpawnOptions options{turn_argv(*o_.tool, request), {}, true};
    options.stderr_fd = err->get();
    options.cwd = o_.workspace;
    // The child leads a group whose id is its own pid, so a signal to the negative pid also
    // reaches the processes it started.
    options.new_process_group = true;
    auto child = util::spawn(options);
    if (!child) {
      run.failure = "cannot be started: " + util::os_error(child.error());
      co_return run;
    }
    // From here until the reset below, finish can end the tool when a signal arrives or the
    // connection breaks.
    tool_group_ = child->pid();
    TurnReader reader(*o_.tool);
    std::string pending, printed;
    {
      asio::posix::stream_descriptor out(io_, child->take_stdout().release());
      std::array<char, 16384> buf;
      for (;;) {
        auto [ec, n] = co_await out.async_read_some(asio::buffer(buf), kAwait);
        if (ec) break;
        pending.append(buf.data(), n);
        // Keeps the first 65536 bytes for a possible error message. With 60000 held and 16384
        // arriving, 5536 are added.
        if (printed.size() < 65536) printed.append(buf.data(), std::min(n, 65536 - printed.size()));
        // Reads do not follow line ends. If a chunk ends in the middle of a line, the rest stays
        // in pending until its newline arrives.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          // feed has to stand first in the condition, since the reader needs the line even when no
          // progress is wanted.
          if (reader.feed(line) && progress != nullptr) {
            // The first step reports 10, the ninth 90, and later ones stay at 90.
            util::Json update =
                working(progress->task_id, progress->title, std::min(kMaxProgress, 10 * ++progress->steps));
            co_await send("status_update", std::move(update));
          }
        }
      }
      // The last line may come without a newline.
      if (!pending.empty()) reader.feed(pending);
    }
    // End of output is not yet the end of the process. Waiting on the pidfd keeps the loop running
    // until then, so wait() need not block it. The descriptor object closes what it holds, hence
    // the dup.
    if (child->pidfd() >= 0) {
      asio::posix::stream_descriptor ended(io_, ::dup(child->pidfd()));
      co_await ended.async_wait(asio::posix::stream_descriptor::wait_read, kAwait);
    }
    auto status = child->wait();
    tool_group_.reset();
    // Whatever the tool left running in its group goes with it.
    ::kill(-child->pid(), SIGKILL);
    std::string errors = util::read_scratch_file(err->get());
    run.outcome = reader.finish(errors);
    bool exited_ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    // Exit status 0 is not enough: the tool may have reported an error in its output. Text on
    // standard error alone does not make a run fail.
    if (exited_ok && run.outcome.error.empty()) co_return run;
    std::string said = util::first_lines(errors);
    // The reason is looked for in the reported error, standard error, standard output, and last
    // the signal or exit status. A tool that prints "bad option" on standard output and exits with
    // 2 fails with "bad option".
    if (said.empty() && run.outcome.error.empty()) said = util::first_lines(printed);
    if (!run.outcome.error.empty())
      run.failure = run.outcome.error;
    else if (!said.empty())
      run.failure = said;
    else if (status && WIFSIGNALED(*status))
      run.failure = "ended by signal " + std::to_string(WTERMSIG(*status));
    else
      run.failure = "exited with status " + std::to_string(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1);
    co_return run;
  }

  asio::io_context& io_;
  // Only a reference, so the options must outlive the bridge.
  const BridgeOptions& o_;
  websocket::stream<tcp::socket> ws_;
  asio::experimental::channel<void(boost::system::error_code, util::Json)> queue_;
  asio::signal_set signals_;
  // Empty means that the next chat starts a new conversation.
  std::string chat_session_;
  std::optional<pid_t> tool_group_;
  bool finished_ = false;
  int status_ = 1;
  std::string why_;
};

}  // namespace

// Without a description its paragraph is left out, so the title line is followed directly by the
// working instructions. Missing fields read as empty text.
std::string task_prompt(const util::Json& task) {
  std::string prompt = "Task: " + text_at(task, "title") + "\n";
  if (std::string d = text_at(task, "description"); !d.empty()) prompt += "\n" + d + "\n";
  prompt += "\nWork in the current directory and put any files you produce there. ";
  std::string format = text_at(task, "outputFormat");
  if (format == "markdown")
    prompt += "Answer with a short report in Markdown.";
  else if (format == "json")
    prompt += "Answer with JSON only.";
  else
    prompt += "Answer with a short summary of what you did.";
  return prompt;
}

void run_bridge(const BridgeOptions& options) {
  asio::io_context io;
  Bridge bridge(io, options);
  bridge.run();
}

}  // namespace runner
