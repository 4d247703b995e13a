#pragma once

#include <string>
#include <system_error>

namespace util {

// "<strerror> (os error N)": the one display form of an operating-system error.
std::string os_error(int err);

// The diagnostic form of an operating-system error: `Os { code: 2, kind: NotFound, message: "..." }`.
std::string os_error_debug(int err);

// The error kind's name used in the diagnostic form ("NotFound", "PermissionDenied", ..., "Other").
std::string os_error_kind(int err);

}  // namespace util
