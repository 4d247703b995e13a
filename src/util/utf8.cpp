#include "util/utf8.hpp"

namespace util {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is ill-formed; `bad_len` receives the length of the
// maximal ill-formed subpart to skip.
size_t valid_seq_len(std::string_view s, size_t i, size_t* bad_len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  *bad_len = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xE1 && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else return 0;
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) { *bad_len = k; return 0; }
    unsigned char n = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (n < l || n > h) { *bad_len = k; return 0; }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t bad;
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq_len(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> utf8_error_text(std::string_view s) {
  size_t bad;
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq_len(s, i, &bad);
    if (n == 0) {
      // A valid lead byte whose sequence is cut off by the end of the input, not by a wrong byte.
      unsigned char lead = static_cast<unsigned char>(s[i]);
      bool ran_out = lead >= 0xC2 && lead <= 0xF4 && i + bad >= s.size();
      if (ran_out) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

std::string_view cut_at_char_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t bad;
  for (size_t i = 0; i < s.size();) {
    size_t n = valid_seq_len(s, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// `s` without terminal control sequences (ESC [ … final byte, and the two-byte ESC forms), which programs print for
// colour even when their output is no terminal and which mean nothing to a person reading them elsewhere.
std::string without_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x40 || static_cast<unsigned char>(s[j]) > 0x7e)) ++j;
      i = j;
    } else if (i + 1 < s.size()) {
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string first_lines(std::string_view s, size_t max_lines, size_t max_line_bytes) {
  constexpr std::string_view kSpace = " \t\r\f\v";
  std::string text = without_escapes(utf8_lossy(s));
  std::string out;
  size_t taken = 0;
  for (size_t pos = 0; pos <= text.size() && taken < max_lines;) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    size_t b = line.find_first_not_of(kSpace);
    if (b == std::string_view::npos) continue;
    line = line.substr(b, line.find_last_not_of(kSpace) - b + 1);
    if (taken++ > 0) out += '\n';
    out += cut_at_char_boundary(line, max_line_bytes);
  }
  return out;
}

}  // namespace util
