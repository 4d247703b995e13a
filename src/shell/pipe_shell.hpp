#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// The test harness's shell: the same host core, driven by a line protocol instead of a window.
//   in:  {"id":1,"cmd":"name","args":{...}}      a command request
//        {"emit":"agent-command","payload":...}  an event from the interface
//        end of input                            the exit request, then the exit, once every request has
//                                                been answered
//        SIGTERM, SIGINT or SIGHUP               the exit request, then the exit, once the requests already
//                                                read have run; answers still to come are not waited for
//   out: {"id":1,"ok":<value>} | {"id":1,"err":"<text>"}   one line per answer
//        {"event":"<name>","payload":<value>}              one line per host event
class PipeShell : public Shell {
 public:
  PipeShell(std::istream& in, std::ostream& out);
  // Reads requests from `in`, which it owns.
  PipeShell(std::unique_ptr<std::streambuf> in, std::ostream& out);
  ~PipeShell() override;

  // The harness may point the updater elsewhere: QUISKON_PIPE_UPDATE_ENDPOINT and QUISKON_PIPE_UPDATE_PUBKEY
  // replace the feed and key, and loopback http is allowed.
  void configure(AppConfig& config) override;
  util::Result<void, std::string> build(const AppConfig& config, Hooks hooks) override;
  int run() override;
  void post(std::function<void()> fn) override;
  void emit(std::string event, util::OrderedJson payload) override;
  void post_after_events(std::function<void()> fn) override;

 private:
  void read_loop();
  // Makes the terminating signals end the loop as the end of input does. Called once, from `build`.
  void watch_signals();
  void handle_line(std::string_view line);
  void write_line(const util::OrderedJson& v);
  // Event lines written by one task, and what runs once they are written.
  struct Lines {
    std::string text;
    std::vector<std::function<void()>> after;
  };
  void write_lines(const std::shared_ptr<Lines>& lines);
  void write_text(std::string_view line);
  // Whether the main loop must be woken for what was just queued: only when it sleeps and no one woke it yet, so
  // that a burst of tasks costs one wake. The caller notifies after unlocking when this is true.
  bool wake_locked();

  std::unique_ptr<std::streambuf> own_in_buf_;  // when constructed with a buffer of its own
  std::istream own_in_{nullptr};
  std::istream& in_;
  std::ostream& out_;
  Hooks hooks_;
  std::thread reader_;
  std::thread signal_watcher_;
  std::thread::id main_thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // Guarded by mu_.
  // The event lines that the task at the back of queue_ writes, while that task is the last one queued and has not
  // started; later events, and work that waits for them, join them. Guarded by mu_.
  std::shared_ptr<Lines> open_lines_;
  bool input_ended_ = false;                 // Guarded by mu_.
  bool terminated_ = false;                  // Guarded by mu_: a terminating signal came.
  bool ending_ = false;                      // Main thread only: the loop is over, the exit hooks run.
  bool sleeping_ = false;                    // Guarded by mu_: the main loop waits on cv_, not yet woken.
  size_t unanswered_ = 0;                    // Guarded by mu_: requests read whose answer is not written yet.
};

}  // namespace shell
