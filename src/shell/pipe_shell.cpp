#include "shell/pipe_shell.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/secure_string.hpp"

namespace shell {

namespace {

// Standard input read straight from its descriptor into a buffer of our own, whose bytes are zeroed once read
// (`sync`) and before each refill: a request line can hold a passphrase or a key, and no copy of it may stay.
class WipingInput : public std::streambuf {
 public:
  explicit WipingInput(int fd) : fd_(fd) { setg(buf_.data(), buf_.data(), buf_.data()); }
  ~WipingInput() override { util::secure_wipe(buf_.data(), buf_.size()); }

 protected:
  int_type underflow() override {
    util::secure_wipe(buf_.data(), buf_.size());
    ssize_t n;
    do n = ::read(fd_, buf_.data(), buf_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      setg(buf_.data(), buf_.data(), buf_.data());
      return traits_type::eof();
    }
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(buf_[0]);
  }
  // Zeroes what has been read so far; what is still to be read stays.
  int sync() override {
    util::secure_wipe(eback(), static_cast<size_t>(gptr() - eback()));
    return 0;
  }

 private:
  const int fd_;
  std::array<char, 1 << 16> buf_{};
};

// The write end of the pipe through which a terminating signal reaches its watcher: set once, before any handler
// that writes to it is installed. A handler may do next to nothing safely, and a write is one of those things.
int g_signal_pipe = -1;

void on_terminating_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

std::unique_ptr<Shell> make_shell() {
  // A batch of event lines is usually larger than the default 4 KiB: with room for it, one flush is one write
  // rather than a write of the full buffer and another of the rest. Nothing has been written to stdout yet.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  return std::make_unique<PipeShell>(std::make_unique<WipingInput>(STDIN_FILENO), std::cout);
}

PipeShell::PipeShell(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

PipeShell::PipeShell(std::unique_ptr<std::streambuf> in, std::ostream& out)
    : own_in_buf_(std::move(in)), own_in_(own_in_buf_.get()), in_(own_in_), out_(out) {}

PipeShell::~PipeShell() {
  if (reader_.joinable()) reader_.detach();
  if (signal_watcher_.joinable()) signal_watcher_.detach();
}

void PipeShell::configure(AppConfig& config) {
  if (const char* e = std::getenv("QUISKON_PIPE_UPDATE_ENDPOINT")) config.updater.endpoints = {e};
  if (const char* k = std::getenv("QUISKON_PIPE_UPDATE_PUBKEY")) config.updater.pubkey = k;
  if (const char* d = std::getenv("QUISKON_PIPE_PACKAGE_LISTS")) config.updater.package_lists = d;
  config.updater.allow_loopback_http = true;
}

util::Result<void, std::string> PipeShell::build(const AppConfig&, Hooks hooks) {
  hooks_ = std::move(hooks);
  watch_signals();
  return util::Ok{};
}

// A session's logout, a service manager's stop and Ctrl+C end the application as a quit does, not as a crash. The
// handler only writes a byte; the watcher thread does the rest. Its pipe is closed on exec, and the handlers are
// reset there, so that children start with the default dispositions and no signal blocked.
void PipeShell::watch_signals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    util::logger("pipe_shell")->warn("Terminating signals end the process at once: {}", util::os_error(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a handler never waits; one byte in the pipe is enough
  g_signal_pipe = fds[1];
  signal_watcher_ = std::thread([this, in = fds[0]] {
    char byte;
    for (;;) {
      ssize_t n = ::read(in, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bool wake = false;
      {
        std::lock_guard lock(mu_);
        terminated_ = true;
        wake = wake_locked();
      }
      if (wake) cv_.notify_one();
    }
  });
  struct sigaction sa {};
  sa.sa_handler = on_terminating_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void PipeShell::post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    open_lines_.reset();  // later events go out after `fn`
    queue_.push_back(std::move(fn));
    wake = wake_locked();
  }
  if (wake) cv_.notify_one();
}

bool PipeShell::wake_locked() { return std::exchange(sleeping_, false); }

void PipeShell::emit(std::string event, util::OrderedJson payload) {
  // Written here on the caller's thread, straight into the line; the main loop only hands the bytes on.
  std::string line;
  // Room for a payload that is a JSON text, whose quotes are escaped on the way, without growing step by step.
  if (payload.is_string()) line.reserve(64 + event.size() + payload.get_ref<const std::string&>().size() * 5 / 4);
  line += "{\"event\":";
  util::append_quoted(line, event);
  line += ",\"payload\":";
  util::append_text(line, payload);
  line += "}\n";
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Events emitted one after another, with nothing posted between, leave in one write.
    if (open_lines_) {
      open_lines_->text += line;
      return;
    }
    open_lines_ = std::make_shared<Lines>(Lines{std::move(line), {}});
    queue_.push_back([this, lines = open_lines_] { write_lines(lines); });
    wake = wake_locked();
  }
  if (wake) cv_.notify_one();
}

void PipeShell::post_after_events(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (open_lines_) {
      open_lines_->after.push_back(std::move(fn));
      return;
    }
  }
  post(std::move(fn));
}

void PipeShell::write_lines(const std::shared_ptr<Lines>& lines) {
  {
    std::lock_guard lock(mu_);
    if (open_lines_ == lines) open_lines_.reset();
  }
  out_ << lines->text;
  out_.flush();
  for (auto& fn : lines->after) fn();
}

void PipeShell::write_line(const util::OrderedJson& v) { write_text(util::to_text(v)); }

void PipeShell::write_text(std::string_view line) {
  out_ << line << '\n';
  out_.flush();
}

void PipeShell::read_loop() {
  // A line may hold a secret: its storage wipes itself as it grows and when it is freed, and what the stream
  // buffered of it is wiped once it is read.
  for (util::SecureString::Storage line; std::getline(in_, line); line.clear()) {
    in_.sync();
    post([this, line = std::make_shared<util::SecureString::Storage>(std::move(line))] {
      handle_line(std::string_view(line->data(), line->size()));
    });
  }
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    input_ended_ = true;
    wake = wake_locked();
  }
  if (wake) cv_.notify_one();
}

void PipeShell::handle_line(std::string_view line) {
  // A request read before a signal ended the loop would run after the exit hooks, on an office already closed.
  if (ending_ || line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Bounded before it is parsed: copies and serialisations of the value below are recursive.
  auto parsed = util::parse_json_wiping(line);
  if (!parsed || !parsed->is_object()) {
    util::logger("pipe_shell")->warn("Unreadable request line{}", parsed ? std::string() : ": " + util::quoted(parsed.error()));
    return;
  }
  util::Json& msg = *parsed;
  if (auto ev = msg.find("emit"); ev != msg.end() && ev->is_string()) {
    util::Json payload;
    if (auto p = msg.find("payload"); p != msg.end()) payload = std::move(*p);
    if (hooks_.interface_event) hooks_.interface_event(ev->get<std::string>(), payload);
    return;
  }
  util::Json id = msg.contains("id") ? msg["id"] : util::Json();
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    util::logger("pipe_shell")->warn("Request without a command name");
    return;
  }
  CommandRequest req;
  req.name = cmd->get<std::string>();
  if (auto a = msg.find("args"); a != msg.end()) req.args = std::move(*a);
  else req.args = util::Json::object();
  {
    std::lock_guard lock(mu_);
    ++unanswered_;
  }
  req.answer = [this, id](Answer a) {
    auto write = [this, id, a = std::move(a)]() mutable {
      // The value goes into the line as its text: a command's own text is not parsed again.
      std::string line = "{\"id\":" + util::to_text(id);
      line += a ? ",\"ok\":" : ",\"err\":";
      line += a ? std::move(*a).text() : util::to_text(util::Json(a.error()));
      line += '}';
      write_text(line);
      std::lock_guard lock(mu_);
      --unanswered_;
    };
    // A synchronous command answers on the main loop itself: write at once, so that pipelined requests are
    // answered as each one ends rather than after the whole batch.
    if (std::this_thread::get_id() == main_thread_) write();
    else post(std::move(write));
  };
  std::string name = req.name;
  auto answer = req.answer;
  if (!hooks_.dispatch || !hooks_.dispatch(req)) answer(util::Err(command_not_found(name)));
}

int PipeShell::run() {
  main_thread_ = std::this_thread::get_id();
  if (hooks_.setup) hooks_.setup();
  reader_ = std::thread([this] { read_loop(); });
  // Everything queued is taken at once and run in order: one lock per wake rather than one per task. Kept across
  // rounds, so that its storage is not made anew each time.
  std::deque<std::function<void()>> tasks;
  for (bool last = false; !last;) {
    {
      std::unique_lock lock(mu_);
      // End of input is the exit request only once every request has been answered: an answer still on its way
      // from the runtime would otherwise be lost. A terminating signal is the exit request at once, as closing the
      // window is: what is queued runs, an answer still to come is not waited for.
      while (queue_.empty() && !(input_ended_ && unanswered_ == 0) && !terminated_) {
        sleeping_ = true;
        cv_.wait(lock);
      }
      sleeping_ = false;
      if (queue_.empty()) break;
      tasks.swap(queue_);
      last = terminated_;
    }
    for (auto& task : tasks) task();
    tasks.clear();
  }
  ending_ = true;
  if (hooks_.run_event) {
    hooks_.run_event(RunEvent::ExitRequested);
    hooks_.run_event(RunEvent::Exit);
  }
  // Answers and events posted by the exit hooks still go out.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  return 0;
}

}  // namespace shell
