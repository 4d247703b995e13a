#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/secure_string.hpp"

class App;

namespace lib {

// A command's value (a document, or JSON text it wrote itself: `shell::AnswerValue`) or its error text.
using CommandResult = shell::Answer;

// Reads a command's arguments out of its JSON object, in the order the command asks for them. The first argument
// that is missing or refused is kept as the request's error; later reads then return empty values, so a command
// reads all it needs and then looks at `failure()` once.
class Args {
 public:
  Args(std::string command, util::Json body) : command_(std::move(command)), body_(std::move(body)) {}

  std::string text(std::string_view key);
  int64_t integer(std::string_view key);
  double number(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  // A secret text; its copy in the request body is wiped once read.
  util::SecureString secret(std::string_view key);

  // Reads a record with `reader`, whose error is the record reader's message.
  template <class T>
  T record(std::string_view key, const std::function<util::Result<T, std::string>(const util::Json&)>& reader) {
    const util::Json* v = member(key);
    if (v == nullptr) return T{};
    auto r = reader(*v);
    if (!r) {
      fail(key, std::move(r).error());
      return T{};
    }
    return std::move(*r);
  }

  // The argument error text: "invalid args `{key}` for command `{cmd}`: {reason}", or nothing.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& command() const { return command_; }

 private:
  // The member under `key`, or nullptr after recording the missing-key error (or an earlier error).
  const util::Json* member(std::string_view key);
  void fail(std::string_view key, std::string reason);

  std::string command_;
  util::Json body_;
  std::optional<std::string> failure_;
};

// Answers an asynchronous request exactly once, from any thread. If every copy is dropped unanswered, the request
// is answered with an error so that it is never left hanging.
class Reply {
 public:
  Reply(std::string command, std::function<void(shell::Answer)> answer);
  void operator()(CommandResult result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using SyncCommand = std::function<CommandResult(Args& args, App& app)>;
using AsyncCommand = std::function<void(Args& args, App& app, Reply reply)>;

// The table of commands; each module adds its rows with its own `register_commands`.
class CommandTable {
 public:
  void add_sync(std::string name, SyncCommand fn);
  void add_async(std::string name, AsyncCommand fn);

  struct Entry {
    SyncCommand sync;    // set for a synchronous command
    AsyncCommand async;  // set for an asynchronous one
  };
  const Entry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

// Every command of the host.
CommandTable build_command_table();

// This module's own rows: `get_app_version`, `get_session_token`.
void register_commands(CommandTable& table);

// Handles one request: a synchronous command runs and is answered here, an asynchronous one is scheduled on the
// runtime. Returns false, leaving `req` untouched, when the name is unknown.
// REQUIRES: main thread.
bool dispatch_command(const CommandTable& table, App& app, shell::CommandRequest& req);

}  // namespace lib
