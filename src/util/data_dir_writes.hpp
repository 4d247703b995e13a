#pragma once

#include <mutex>
#include <shared_mutex>

namespace util {

// Work that writes into the data directory off the requests' thread (a task's file tools) holds a shared hold for
// each operation; a restore holds the exclusive one while it swaps the directory's entries, so that nothing is
// created in the data directory half-way through the swap. Holds are short: never wait on the requests' thread
// while holding one.
inline std::shared_mutex& data_dir_writes() {
  static std::shared_mutex mu;
  return mu;
}

inline std::shared_lock<std::shared_mutex> hold_data_dir_writes() {
  return std::shared_lock<std::shared_mutex>(data_dir_writes());
}

inline std::unique_lock<std::shared_mutex> pause_data_dir_writes() {
  return std::unique_lock<std::shared_mutex>(data_dir_writes());
}

}  // namespace util
