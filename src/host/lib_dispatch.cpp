/*
 * Turns a named request from the shell into a call of a registered function and makes its outcome
 * the answer. `dispatch_command` looks the name up, wraps the JSON body in an `Args` that reads
 * and checks the arguments, and either runs the function at once or spawns it with a `Reply`.
 * Handlers learn of bad arguments through `Args::failure()`, while a thrown standard exception
 * becomes an error answer. Copies of a `Reply` share one state, whose flag lets a single answer
 * through.
 */
#include "host/lib_dispatch.hpp"

#include <atomic>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "util/async_runtime.hpp"

namespace lib {

// ---- Args

const util::Json* Args::member(std::string_view key) {
  if (failure_) return nullptr;
  if (body_.is_object()) {
    auto it = body_.find(std::string(key));
    if (it != body_.end()) return &*it;
  }
  // A body that is not an object ends here too. A missing `model` in `save_default_model` reads:
  // invalid args `model` for command `save_default_model`: command save_default_model missing
  // required key model.
  fail(key, "command " + command_ + " missing required key " + std::string(key));
  return nullptr;
}

void Args::fail(std::string_view key, std::string reason) {
  if (failure_) return;
  failure_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

std::string Args::text(std::string_view key) {
  const util::Json* v = member(key);
  if (v == nullptr) return {};
  auto r = util::serde::read_string(*v);
  if (!r) { fail(key, std::move(r).error()); return {}; }
  return std::move(*r);
}

int64_t Args::integer(std::string_view key) {
  const util::Json* v = member(key);
  if (v == nullptr) return 0;
  auto r = util::serde::read_i64(*v);
  if (!r) { fail(key, std::move(r).error()); return 0; }
  return *r;
}

double Args::number(std::string_view key) {
  const util::Json* v = member(key);
  if (v == nullptr) return 0;
  auto r = util::serde::read_f64(*v);
  if (!r) { fail(key, std::move(r).error()); return 0; }
  return *r;
}

std::optional<std::string> Args::optional_text(std::string_view key) {
  if (failure_ || !body_.is_object()) return std::nullopt;
  auto it = body_.find(std::string(key));
  if (it == body_.end()) return std::nullopt;
  auto r = util::serde::read_optional_string(*it);
  if (!r) { fail(key, std::move(r).error()); return std::nullopt; }
  return std::move(*r);
}

util::SecureString Args::secret(std::string_view key) {
  if (failure_) return {};
  util::Json* v = nullptr;
  if (body_.is_object()) {
    auto it = body_.find(std::string(key));
    if (it != body_.end()) v = &*it;
  }
  // `member` is called just to record the missing-key error; it repeats the lookup that failed.
  if (v == nullptr) { member(key); return {}; }
  if (!v->is_string()) { fail(key, util::serde::invalid_type(*v, util::serde::kExpectString)); return {}; }
  auto& s = v->get_ref<std::string&>();
  util::SecureString out(s);
  // The copy above must come first. The wipe covers the capacity, not just the current length; a
  // second read of this key then finds an empty string.
  util::secure_wipe(s.data(), s.capacity());
  s.clear();
  return out;
}

// ---- Reply

struct Reply::State {
  std::string command;
  std::function<void(shell::Answer)> answer;
  std::atomic<bool> done{false};
  ~State() {
    // Runs when the last copy goes, on whichever thread drops it; after a normal answer the flag
    // is already set and nothing is sent.
    if (!done.exchange(true)) answer(util::Err("Command " + command + " ended without an answer"));
  }
};

Reply::Reply(std::string command, std::function<void(shell::Answer)> answer)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->answer = std::move(answer);
}

void Reply::operator()(CommandResult result) const {
  // The exchange is atomic, so of several threads answering at once one sees false and goes on;
  // the other results are dropped.
  if (state_->done.exchange(true)) return;
  state_->answer(std::move(result));
}

// ---- CommandTable

void CommandTable::add_sync(std::string name, SyncCommand fn) { entries_[std::move(name)] = Entry{std::move(fn), {}}; }

void CommandTable::add_async(std::string name, AsyncCommand fn) {
  entries_[std::move(name)] = Entry{{}, std::move(fn)};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool dispatch_command(const CommandTable& table, App& app, shell::CommandRequest& req) {
  const CommandTable::Entry* entry = table.find(req.name);
  if (entry == nullptr) return false;
  if (entry->sync) {
    Args args(req.name, std::move(req.args));
    CommandResult result = [&]() -> CommandResult {
      try {
        return entry->sync(args, app);
      } catch (const std::exception& e) {
        return util::Err(std::string(e.what()));
      }
    }();
    req.answer(std::move(result));
    return true;
  }
  auto fn = entry->async;
  app.runtime().spawn([fn, &app, name = req.name, body = std::move(req.args), answer = std::move(req.answer)]() mutable {
    Reply reply(name, std::move(answer));
    Args args(std::move(name), std::move(body));
    try {
      fn(args, app, reply);
    } catch (const std::exception& e) {
      // Has no effect if the function had already answered before it threw.
      reply(util::Err(std::string(e.what())));
    }
  });
  return true;
}

// ---- This module's commands

void register_commands(CommandTable& table) {
  table.add_sync("get_app_version", [](Args&, App&) -> CommandResult { return util::OrderedJson(kAppVersion); });
  table.add_sync("get_session_token", [](Args&, App& app) -> CommandResult {
    return util::OrderedJson(app.state().session_token.copy());
  });
}

}  // namespace lib
