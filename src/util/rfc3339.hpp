#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using SystemTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fraction only when it is not zero, with the fewest
// of 3, 6 or 9 digits that show it exactly.
std::string rfc3339(SystemTime t);
std::string rfc3339_now();

// The instant of "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "Z" or an offset "+HH:MM" /
// "-HH:MM": the host's own times and the interface's ISO texts alike. Nothing for any other text.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// "YYYY-MM-DD" of the UTC date.
std::string utc_date(SystemTime t);

// "YYYY-MM-DDTHH:MM:SSZ": UTC in whole seconds with a trailing Z.
std::string utc_seconds_z(SystemTime t);

}  // namespace util
