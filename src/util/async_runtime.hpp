#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace util {

// The host's asynchronous runtime: one io_context run by a few worker threads (tasks, timers, sockets, and the
// HTTP exchanges of util::http::Client, which wait without a thread), and a pool of blocking threads for work that
// must block (waiting on another program, the update's download and install). Agent work never runs on the
// blocking pool, so it cannot starve the checks that do. Both start at construction and run until the process
// ends. The thread count is fixed: `workers` + `blocking_threads`.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers = 4, unsigned blocking_threads = 8);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Runs `fn` on a worker thread. Any thread may call it. An exception that escapes `fn` is logged.
  void spawn(std::function<void()> fn);
  // Runs the coroutine `task` on the worker threads, detached. Any thread may call it. An exception that escapes
  // it is logged.
  void spawn(boost::asio::awaitable<void> task);
  // Runs `fn` on the blocking pool. Any thread may call it. An exception that escapes `fn` is logged.
  void spawn_blocking(std::function<void()> fn);

 private:
  boost::asio::io_context io_;
  std::unique_ptr<void, void (*)(void*)> work_;  // keeps io_ running while idle
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace util
