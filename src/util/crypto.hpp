#pragma once

#include <cstddef>
#include <string_view>

namespace util::crypto {

inline constexpr size_t kAes256KeyLen = 32;
inline constexpr size_t kGcmNonceLen = 12;
inline constexpr size_t kGcmTagLen = 16;

// Fills `out` from the operating system's random source. False when it fails.
bool random_bytes(unsigned char* out, size_t n);

// PBKDF2-HMAC-SHA256 of `passphrase` and `salt` into `out`. False when it fails.
bool pbkdf2_sha256(std::string_view passphrase, const unsigned char* salt, size_t salt_len, int iterations,
                   unsigned char* out, size_t out_len);

enum class GcmStatus { Ok, KeySetup, Failed };

// AES-256-GCM over `data` in place, with no associated data: encrypting writes the tag to `tag`, decrypting checks
// it (Failed when the data or tag was altered or the key is wrong). KeySetup when the cipher cannot be set up.
// REQUIRES: `key` has kAes256KeyLen bytes, `nonce` kGcmNonceLen, `tag` kGcmTagLen.
GcmStatus aes256gcm_in_place(const unsigned char* key, const unsigned char* nonce, unsigned char* data, size_t n,
                             unsigned char* tag, bool encrypt);

}  // namespace util::crypto
