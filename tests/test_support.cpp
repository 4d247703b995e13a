/*
 * Builds the surroundings tests need and takes them down again. The scoped helpers change the
 * disk, $HOME or the file size limit on construction and undo it on destruction; the last two are
 * process-wide, so they affect every thread. TestHost repeats the start-up steps on a temporary
 * home, then sends commands through the dispatcher and blocks for each answer, while
 * RecordingShell gathers emitted events under one mutex.
 */
#include "test_support.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <random>
#include <stdexcept>

#include "data/directory.hpp"

namespace test {

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = fs::temp_directory_path() / ("quiskon-test-" + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the directory already exists, so one made by another run is not shared;
    // the loop draws a new number instead.
    if (fs::create_directory(p, ec)) {
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot create a temp directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable so everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // permissions() follows links, so the link check keeps a directory outside the tree unchanged.
    // The change comes before the increment that enters the directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedHome::ScopedHome(const fs::path& home) {
  if (const char* h = std::getenv("HOME")) old_ = h;
  ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (old_) ::setenv("HOME", old_->c_str(), 1);
  else ::unsetenv("HOME");
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  struct rlimit lim;
  ::getrlimit(RLIMIT_FSIZE, &lim);
  old_soft_ = lim.rlim_cur;
  // Ignored before the limit drops, because the default action of SIGXFSZ ends the process. Only
  // the soft limit is lowered: an unprivileged process could not raise the hard one again.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  lim.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit lim;
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  ::signal(SIGXFSZ, old_handler_);
}

void RecordingShell::emit(std::string event, util::OrderedJson payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::move(event), std::move(payload)});
  }
  cv_.notify_all();
}

std::vector<Event> RecordingShell::events() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> RecordingShell::wait_for(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Events recorded before the call count too, as the condition is tested before waiting. A
  // timeout is not reported: the caller gets the events so far and must check them.
  cv_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n >= count;
  });
  return events_;
}

TestHost::TestHost() : scoped_home_(home_.path()) {
  auto dir = directory::ensure_quiskon_dirs();
  if (!dir) throw std::runtime_error(dir.error().debug());
  auto token = session_token::generate();
  if (!token) throw std::runtime_error(token.error().debug());
  if (auto w = session_token::write_token_file(*dir, *token); !w) throw std::runtime_error(w.error().debug());
  auto db = Database::open(*dir);
  if (!db) throw std::runtime_error(db.error().debug());
  state_.reset(new AppState{std::move(*token), util::Guarded<std::shared_ptr<AgentServer>>(), util::Guarded<VaultManager>(*dir / "keys" / "vault.enc"),
                            util::Guarded<Database>(std::move(*db)), *dir});
  runtime_ = std::make_unique<util::AsyncRuntime>();
  app_ = std::make_unique<App>(shell_, *runtime_, *state_);
  table_ = lib::build_command_table();
}

// Member order alone would destroy app_ before runtime_; resetting the runtime here keeps both
// app_ and state_ alive until it is gone.
TestHost::~TestHost() {
  // Background work must end before the state it uses goes away.
  runtime_.reset();
}

CallResult TestHost::call(const std::string& name, util::Json args) {
  // Shared with the callback, so an answer that comes after the timeout still finds a live
  // promise.
  auto done = std::make_shared<std::promise<shell::Answer>>();
  auto fut = done->get_future();
  shell::CommandRequest req{name, std::move(args), [done](shell::Answer a) { done->set_value(std::move(a)); }};
  if (!lib::dispatch_command(table_, *app_, req)) return util::Err(shell::command_not_found(name));
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return util::Err(std::string("test: no answer within 60 s"));
  shell::Answer answer = fut.get();
  if (!answer) return util::Err(std::move(answer).error());
  return std::move(*answer).document();
}

}  // namespace test
