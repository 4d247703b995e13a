#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "util/crypto.hpp"
#include "util/result.hpp"

namespace util::crypto {

// AES-256-GCM over data that arrives in pieces, with no associated data: the same bytes and tag as
// `aes256gcm_in_place` over the whole, with only the piece at hand in memory. Encrypting ends by writing the tag;
// decrypting ends by checking it, and what `update` gave out before that is not yet authentic.
// One thread at a time.
class GcmStream {
 public:
  // KeySetup when the cipher cannot be set up.
  // REQUIRES: `key` has kAes256KeyLen bytes, `nonce` kGcmNonceLen.
  static Result<GcmStream, GcmStatus> start(const unsigned char* key, const unsigned char* nonce, bool encrypt);

  // Encrypts or decrypts the next `n` bytes in place. False when the cipher fails (as past GCM's length bound).
  bool update(unsigned char* data, size_t n);

  // Encrypting: writes the tag to `tag`. Decrypting: true only when `tag` authenticates everything given to
  // `update`. REQUIRES: `tag` has kGcmTagLen bytes; called once.
  bool finish(unsigned char* tag);

 private:
  using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
  GcmStream(Ctx ctx, bool encrypt) : ctx_(std::move(ctx)), encrypt_(encrypt) {}
  Ctx ctx_;  // freeing it cleanses the expanded key
  bool encrypt_;
};

}  // namespace util::crypto
