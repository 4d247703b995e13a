#pragma once

#include <mutex>
#include <utility>

namespace util {

// A value that is only ever reached with its mutex held. `lock()` gives a handle that releases the mutex when it
// goes out of scope, on every path (an operation that fails while it holds the lock releases it like any other).
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Locked {
   public:
    explicit Locked(Guarded& g) : lock_(g.mu_), value_(&g.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(*this); }

 private:
  std::mutex mu_;
  T value_;  // Guarded by mu_.
};

}  // namespace util
