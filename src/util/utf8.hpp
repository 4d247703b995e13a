#pragma once

#include <string>
#include <string_view>

namespace util {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
// REQUIRES: `s` is valid UTF-8.
std::string_view cut_at_char_boundary(std::string_view s, size_t max_bytes);

// `s` with every ill-formed sequence replaced by U+FFFD, the way a lossy decoder does it (one replacement per
// maximal ill-formed subpart).
std::string utf8_lossy(std::string_view s);

}  // namespace util
