#include "util/secure_string.hpp"

#include <openssl/crypto.h>

namespace util {

void secure_wipe(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

SecureString::SecureString(SecureString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }

SecureString& SecureString::operator=(SecureString&& o) noexcept {
  if (this != &o) {
    wipe();
    s_ = std::move(o.s_);
    o.wipe();
  }
  return *this;
}

void SecureString::wipe() {
  // A moved or short string keeps its bytes in the object itself; capacity() covers both cases.
  secure_wipe(s_.data(), s_.capacity());
  s_.clear();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace util
