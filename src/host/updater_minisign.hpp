#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace updater::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the signature covers BLAKE2b-512 of the file; "Ed": the file itself
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Reads a public key given as the Base64 of the key file (its comment line and its key line), or as the key file
// itself.
util::Result<PublicKey, std::string> parse_public_key(std::string_view text);

// Reads a signature file's four lines, given as the file itself or as its Base64.
util::Result<Signature, std::string> parse_signature(std::string_view text);

// Checks that `sig` was made by `key` over `data`, trusted comment included. Errors name what failed, never a key.
util::Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Standard Base64 (with padding) decoding; nothing on a malformed text.
util::Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace updater::minisign
