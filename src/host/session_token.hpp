#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/secure_string.hpp"

// The launch token: 43 characters of URL-safe Base64 without padding, over 32 random bytes. Its buffer is wiped
// when it is dropped.
class SessionToken {
 public:
  explicit SessionToken(util::SecureString text) : text_(std::move(text)) {}
  std::string_view view() const { return text_.view(); }
  // A plain copy for the agent server and `get_session_token`.
  std::string copy() const { return std::string(text_.view()); }

 private:
  util::SecureString text_;
};

// The start-up error of the token steps; it has only a debug form.
class TokenError {
 public:
  enum class Kind { GenerationFailed, WriteFailed };
  static TokenError generation_failed() { return {Kind::GenerationFailed, 0}; }
  static TokenError write_failed(int err) { return {Kind::WriteFailed, err}; }
  Kind kind() const { return kind_; }
  // "GenerationFailed" or "WriteFailed(Os { code: .., kind: .., message: ".." })".
  std::string debug() const;

 private:
  TokenError(Kind k, int err) : kind_(k), errno_(err) {}
  Kind kind_;
  int errno_;
};

namespace session_token {

// Draws a new token from the operating system's random source.
util::Result<SessionToken, TokenError> generate();

// URL-safe Base64 without padding.
std::string base64_url_nopad(const unsigned char* bytes, size_t n);

// Writes `.session_token` in `data_dir`: created with mode 0600 (an existing file gets 0600 before any byte is
// written), truncated, the token's characters with no line end.
util::Result<void, TokenError> write_token_file(const std::filesystem::path& data_dir, const SessionToken& token);

}  // namespace session_token
