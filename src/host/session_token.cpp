/*
 * Draws 32 random bytes, encodes them as text and stores that text in a file only its owner may
 * open. `generate` comes first; `write_token_file` then borrows the token it returned. Both report
 * failure as a `TokenError`, whose errno counts only for write failures.
 */
#include "host/session_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/rand.h>

#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

std::string TokenError::debug() const {
  switch (kind_) {
    case Kind::GenerationFailed: return "GenerationFailed";
    case Kind::WriteFailed: return "WriteFailed(" + util::os_error_debug(errno_) + ")";
  }
  return "";
}

namespace session_token {

std::string base64_url_nopad(const unsigned char* bytes, size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds 4n/3 up: 32 bytes give 130 / 3 = 43 characters.
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bits are padded with zeros to a multiple of six: 8 bits become two characters, 16
  // become three. For 32 bytes, ten full rounds leave two bytes.
  if (n - i == 1) {
    unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

util::Result<SessionToken, TokenError> generate() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return util::Err(TokenError::generation_failed());
  util::SecureString text;
  std::string encoded = base64_url_nopad(bytes, sizeof bytes);
  text.append(encoded);
  // A plain string's destructor frees its memory without clearing it, so this copy is wiped by
  // hand.
  util::secure_wipe(encoded.data(), encoded.size());
  util::secure_wipe(bytes, sizeof bytes);
  return SessionToken(std::move(text));
}

util::Result<void, TokenError> write_token_file(const std::filesystem::path& data_dir, const SessionToken& token) {
  auto path = data_dir / ".session_token";
  // Non-blocking, so that a FIFO at the path fails at once instead of holding the start until someone reads it;
  // anything but a regular file is refused before the token is written to it.
  util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return util::Err(TokenError::write_failed(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return util::Err(TokenError::write_failed(errno));
  // `fstat` succeeded, so errno holds no cause; EINVAL stands in.
  if (!S_ISREG(st.st_mode)) return util::Err(TokenError::write_failed(EINVAL));
  // The mode given to `open` applies only to a file it creates.
  if (::fchmod(fd.get(), 0600) != 0) return util::Err(TokenError::write_failed(errno));
  if (auto w = util::write_all(fd.get(), token.view()); !w) return util::Err(TokenError::write_failed(w.error()));
  // Closed by hand because a destructor could not report the error; `release` prevents a second
  // close.
  if (::close(fd.release()) != 0) return util::Err(TokenError::write_failed(errno));
  return util::Ok{};
}

}  // namespace session_token
