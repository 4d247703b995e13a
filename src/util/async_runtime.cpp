/*
 * Runs work on two sets of threads: workers that share one io_context, and a pool for calls that
 * block. Callbacks are wrapped so that what they throw ends in the log, and coroutines report
 * through a completion handler. The destructor stops both sets without draining what is still
 * queued.
 */
#include "util/async_runtime.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "util/log.hpp"

namespace util {
namespace {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

std::function<void()> logged(std::function<void()> fn) {
  return [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      logger("runtime")->error("Task failed: {}", quoted(e.what()));
    } catch (...) {
      logger("runtime")->error("Task failed");
    }
  };
}

}  // namespace

AsyncRuntime::AsyncRuntime(unsigned workers, unsigned blocking_threads)
    : work_(new WorkGuard(io_.get_executor()), [](void* p) { delete static_cast<WorkGuard*>(p); }),
      blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      // An exception leaves run() but does not stop io_, so the worker logs it and calls run()
      // again; a normal return ends the thread.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          logger("runtime")->error("Task failed: {}", quoted(e.what()));
        }
      }
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  // Dropping the guard alone would let the workers finish the queued tasks first; stop() makes
  // run() return once the current handler ends.
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.stop();
  blocking_.join();
}

void AsyncRuntime::spawn(std::function<void()> fn) { boost::asio::post(io_, logged(std::move(fn))); }

void AsyncRuntime::spawn(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      logger("runtime")->error("Task failed: {}", quoted(ex.what()));
    } catch (...) {
      logger("runtime")->error("Task failed");
    }
  });
}

void AsyncRuntime::spawn_blocking(std::function<void()> fn) { boost::asio::post(blocking_, logged(std::move(fn))); }

}  // namespace util
