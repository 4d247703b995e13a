/*
 * Passes host events to the shell and keeps, under one mutex, the listeners to which interface
 * events are delivered.
 */
#include "host/app.hpp"

#include <vector>

#include "shell/shell.hpp"

void App::emit(std::string event, util::OrderedJson payload) const { shell_.emit(std::move(event), std::move(payload)); }

uint64_t App::listen(std::string event, Listener fn) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(fn)));
  return id;
}

void App::unlisten(uint64_t id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void App::deliver(std::string_view event, const util::Json& payload) {
  // Handlers are copied out and called after the lock is released, so one may itself call listen
  // or unlisten without deadlock.
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) matching.push_back(entry.second);
  }
  for (auto& fn : matching) fn(payload);
}
