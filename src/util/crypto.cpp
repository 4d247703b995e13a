/*
 * Wraps OpenSSL for random bytes, key derivation from a passphrase and AES-256-GCM on one buffer.
 * OpenSSL takes lengths as int, so random_bytes and aes256gcm_in_place walk large buffers in
 * chunks. Its return codes become a bool or a GcmStatus, and nothing is kept between calls.
 */
#include "util/crypto.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace util::crypto {

bool random_bytes(unsigned char* out, size_t n) {
  for (size_t off = 0; off < n;) {
    // 3221225472 bytes go as 2147483647, then 1073741825.
    int chunk = static_cast<int>(std::min<size_t>(n - off, INT_MAX));
    if (RAND_bytes(out + off, chunk) != 1) return false;
    off += static_cast<size_t>(chunk);
  }
  return true;
}

bool pbkdf2_sha256(std::string_view passphrase, const unsigned char* salt, size_t salt_len, int iterations,
                   unsigned char* out, size_t out_len) {
  return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt, static_cast<int>(salt_len),
                           iterations, EVP_sha256(), static_cast<int>(out_len), out) == 1;
}

GcmStatus aes256gcm_in_place(const unsigned char* key, const unsigned char* nonce, unsigned char* data, size_t n,
                             unsigned char* tag, bool encrypt) {
  // Freeing the context also cleanses its expanded key schedule.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The nonce length can only be set once the cipher is chosen and must be set before the nonce is
  // given, hence two init calls.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceLen), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, encrypt ? 1 : 0) != 1)
    return GcmStatus::KeySetup;
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLen), tag) != 1)
    return GcmStatus::Failed;
  for (size_t off = 0; off < n;) {
    int chunk = static_cast<int>(std::min<size_t>(n - off, INT_MAX / 2));
    int out = 0;
    if (EVP_CipherUpdate(ctx.get(), data + off, &out, data + off, chunk) != 1) return GcmStatus::Failed;
    off += static_cast<size_t>(chunk);
  }
  int out = 0;
  unsigned char rest[16];
  // When decrypting, the tag is compared here; on a mismatch `data` already holds the decrypted
  // bytes, which are then not authentic.
  if (EVP_CipherFinal_ex(ctx.get(), rest, &out) != 1) return GcmStatus::Failed;
  // The tag is complete only after the final call.
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagLen), tag) != 1)
    return GcmStatus::Failed;
  return GcmStatus::Ok;
}

}  // namespace util::crypto
