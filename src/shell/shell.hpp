#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {

// What the event loop reports to the run-event hook besides ordinary events.
enum class RunEvent { ExitRequested, Exit };

// The value of an answer: a JSON document, or the compact JSON text of one that its command wrote itself. A text
// goes to the interface as it is, neither parsed nor written again.
class AnswerValue {
 public:
  // Every command that answers with a document converts to this.
  AnswerValue(util::OrderedJson document) : document_(std::move(document)) {}
  // REQUIRES: `text` is one JSON value in compact form.
  static AnswerValue from_text(std::string text) {
    AnswerValue v(nullptr);
    v.text_ = std::move(text);
    v.is_text_ = true;
    return v;
  }

  // The compact JSON text the shells send: the text as it was given, or `util::to_text` of the document.
  std::string text() const& { return is_text_ ? text_ : util::to_text(document_); }
  std::string text() && { return is_text_ ? std::move(text_) : util::to_text(document_); }
  // The value as a document, for a caller that looks inside it; a text is parsed (keys stay in their order), and
  // one that does not parse gives a discarded value.
  util::OrderedJson document() const& { return is_text_ ? util::OrderedJson::parse(text_, nullptr, false) : document_; }
  util::OrderedJson document() && {
    return is_text_ ? util::OrderedJson::parse(text_, nullptr, false) : std::move(document_);
  }

 private:
  util::OrderedJson document_;
  std::string text_;
  bool is_text_ = false;
};

using Answer = util::Result<AnswerValue, std::string>;

// One command request from the interface. `answer` may be called from any thread, exactly once; the shell carries
// the answer to the interface on its main loop.
struct CommandRequest {
  std::string name;
  util::Json args;
  std::function<void(Answer)> answer;
};

// The host's hooks into the shell. All are called on the main thread.
struct Hooks {
  // Handles the request and returns true, or returns false (leaving `req` untouched) when the name is unknown; the
  // shell then answers "Command {name} not found".
  std::function<bool(CommandRequest& req)> dispatch;
  // Called once when the event loop is ready.
  std::function<void()> setup;
  // Called for the exit request and the exit.
  std::function<void(RunEvent)> run_event;
  // An event that the interface emitted (such as "agent-command").
  std::function<void(std::string_view event, const util::Json& payload)> interface_event;
};

// The platform layer: the window and web view in the desktop application, a line protocol in the test harness.
class Shell {
 public:
  virtual ~Shell() = default;

  // Adapts the generated configuration before the application is built (the test harness points the updater at
  // its own feed here). Main thread.
  virtual void configure(AppConfig& config) {}

  // Builds the application from the configuration with the host's hooks. Fails with the shell's error text.
  virtual util::Result<void, std::string> build(const AppConfig& config, Hooks hooks) = 0;
  // Runs the event loop until the application exits; returns the exit status.
  // REQUIRES: build() succeeded. Main thread only.
  virtual int run() = 0;
  // Runs `fn` on the main loop. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Delivers a host event to the interface, in order of calls. Any thread.
  virtual void emit(std::string event, util::OrderedJson payload) = 0;
  // Runs `fn` on the main loop once every event emitted before this call has been delivered. Unlike `post`, it need
  // not hold back the events emitted after it: a shell that delivers events in batches may run `fn` after the
  // batch they joined. Any thread.
  virtual void post_after_events(std::function<void()> fn) { post(std::move(fn)); }
};

// The answer to a request whose name no command has.
inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The shell this program was linked with.
std::unique_ptr<Shell> make_shell();

}  // namespace shell
