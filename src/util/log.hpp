#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace util {

// The logger of one module; records go to standard error as "LEVEL target: text".
// Thread-safe; the same logger is returned for the same target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace util
