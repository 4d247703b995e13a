/*
 * Runs AES-256-GCM over a message in pieces with one OpenSSL context: start sets the cipher, nonce
 * length, key and nonce, update transforms the next piece in place, and finish settles the tag.
 * Pieces must come in message order, since the context carries the counter and the running tag
 * from one to the next.
 */
#include "util/gcm_stream.hpp"

#include <algorithm>
#include <climits>

namespace util::crypto {

Result<GcmStream, GcmStatus> GcmStream::start(const unsigned char* key, const unsigned char* nonce, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int enc = encrypt ? 1 : 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceLen), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, enc) != 1)
    return Err(GcmStatus::KeySetup);
  return GcmStream(std::move(ctx), encrypt);
}

bool GcmStream::update(unsigned char* data, size_t n) {
  for (size_t off = 0; off < n;) {
    int chunk = static_cast<int>(std::min<size_t>(n - off, INT_MAX / 2));
    int out = 0;
    if (EVP_CipherUpdate(ctx_.get(), data + off, &out, data + off, chunk) != 1) return false;
    off += static_cast<size_t>(chunk);
  }
  return true;
}

bool GcmStream::finish(unsigned char* tag) {
  // The expected tag must be in the context before the final call, which does the comparison.
  if (!encrypt_ && EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagLen), tag) != 1)
    return false;
  int out = 0;
  unsigned char rest[16];
  if (EVP_CipherFinal_ex(ctx_.get(), rest, &out) != 1) return false;
  return !encrypt_ || EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagLen), tag) == 1;
}

}  // namespace util::crypto
