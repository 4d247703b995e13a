#pragma once

#include <chrono>
#include <string>

namespace util {

using SystemTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fraction only when it is not zero, with the fewest
// of 3, 6 or 9 digits that show it exactly.
std::string rfc3339(SystemTime t);
std::string rfc3339_now();

// "YYYY-MM-DD" of the UTC date.
std::string utc_date(SystemTime t);

// "YYYY-MM-DDTHH:MM:SSZ": UTC in whole seconds with a trailing Z.
std::string utc_seconds_z(SystemTime t);

}  // namespace util
