#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Where `s` stops being UTF-8, as a decoder reports it: "invalid utf-8 sequence of {n} bytes from index {i}", or
// "incomplete utf-8 byte sequence from index {i}" when the input ends inside a sequence. Nothing when `s` is valid.
std::optional<std::string> utf8_error_text(std::string_view s);

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
// REQUIRES: `s` is valid UTF-8.
std::string_view cut_at_char_boundary(std::string_view s, size_t max_bytes);

// `s` with every ill-formed sequence replaced by U+FFFD, the way a lossy decoder does it (one replacement per
// maximal ill-formed subpart).
std::string utf8_lossy(std::string_view s);

// The first `max_lines` lines of `s` that hold more than white space, decoded lossily, without terminal control
// sequences, each trimmed and cut to `max_line_bytes`, joined with "\n": what a program printed, short enough to show.
std::string first_lines(std::string_view s, size_t max_lines = 5, size_t max_line_bytes = 300);

}  // namespace util
