/*
 * Reads minisign public keys and signatures and checks Ed25519 signatures with OpenSSL. The
 * parsers bring their input to plain file text, cut it into its non-blank lines, decode the Base64
 * lines and copy fixed byte ranges into PublicKey and Signature. verify takes those two with the
 * data and reports the first check that fails. No state is kept between calls.
 */
#include "host/updater_minisign.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace updater::minisign {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
  return s;
}

// Blank lines are dropped, so extra newlines at the end do not change the line count the parsers
// expect. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!trim(line).empty()) out.push_back(trim(line));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The file itself, or the file encoded as Base64 (as the configuration and the manifest carry it).
util::Result<std::string, std::string> file_text(std::string_view text) {
  if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
  // A trailing newline has to go first, because base64_decode wants a length that is a multiple of
  // four.
  auto decoded = base64_decode(trim(text));
  if (!decoded || decoded->find("untrusted comment:") == std::string::npos)
    return util::Err(std::string("not a minisign file"));
  return std::move(*decoded);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const std::array<uint8_t, 32>& pk, const uint8_t* sig, const uint8_t* msg, size_t len) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), EVP_PKEY_free);
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must be null and the message goes through
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool blake2b512(std::string_view data, uint8_t out[64]) {
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int n = 0;
  return ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, &n) == 1 && n == 64;
}

}  // namespace

util::Result<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return util::Err(std::string("invalid Base64"));
  // Four characters give three bytes, and EVP_DecodeBlock also counts the zero bytes that padding
  // yields. For "TWE=" the buffer holds 3 bytes, n is 3, pad is 1 and the 2 bytes "Ma" remain.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return util::Err(std::string("invalid Base64"));
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

util::Result<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return util::Err(std::string("invalid public key: ") + file.error());
  auto ls = lines(*file);
  if (ls.size() != 2) return util::Err(std::string("invalid public key: expected two lines"));
  auto raw = base64_decode(ls[1]);
  // The 42 bytes are a 2-byte tag, an 8-byte key id and the 32-byte key, hence the offsets 2 and
  // 10 below. The size test must come before the indexing.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return util::Err(std::string("invalid public key: not an Ed25519 minisign key"));
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  std::memcpy(pk.key.data(), raw->data() + 10, 32);
  return pk;
}

util::Result<Signature, std::string> parse_signature(std::string_view text) {
  auto file = file_text(text);
  if (!file) return util::Err(std::string("invalid signature: ") + file.error());
  auto ls = lines(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() != 4 || !ls[2].starts_with(kTrusted))
    return util::Err(std::string("invalid signature: expected four lines"));
  auto raw = base64_decode(ls[1]);
  // Here 2 tag bytes, 8 id bytes and 64 signature bytes make 74. The second tag byte picks the
  // mode that verify follows.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
    return util::Err(std::string("invalid signature: unknown algorithm"));
  auto global = base64_decode(ls[3]);
  if (!global || global->size() != 64) return util::Err(std::string("invalid signature: bad trusted signature"));
  Signature sig;
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

util::Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  // The id only tells keys apart and gives a clearer error; the proof lies in the signature checks
  // that follow.
  if (sig.key_id != key.key_id) return util::Err(std::string("signature was made with another key"));
  bool ok;
  if (sig.prehashed) {
    uint8_t digest[64];
    if (!blake2b512(data, digest)) return util::Err(std::string("cannot hash the update"));
    ok = ed25519_verify(key.key, sig.signature.data(), digest, sizeof digest);
  } else {
    ok = ed25519_verify(key.key, sig.signature.data(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  if (!ok) return util::Err(std::string("signature does not match the update"));
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this signature. A 20-character comment makes an 84-byte
  // message.
  std::string global_msg(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_msg += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), reinterpret_cast<const uint8_t*>(global_msg.data()),
                      global_msg.size()))
    return util::Err(std::string("trusted comment signature does not match"));
  return util::Ok{};
}

}  // namespace updater::minisign
