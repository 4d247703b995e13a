/*
 * Stores provider keys in one file encrypted with AES-256-GCM under a key derived from a
 * passphrase. Creating or unlocking the vault derives that key and holds it, with the salt, in the
 * manager until it is locked. Each later operation reads and decrypts the whole file again; a
 * change edits the decrypted entries and writes the whole file anew. The plaintext is JSON, parsed
 * by way of a node tree into self-wiping texts, with error messages that give kinds and positions
 * rather than content. The commands reach the manager through the application state.
 */
#include "data/vault.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/rfc3339.hpp"

namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kKeyLen = 32;
// The file is salt, nonce, ciphertext and tag with no header, so the offsets are 0, 16 and 28, and
// the tag is the last 16 bytes. A plaintext of 100 bytes makes a file of 144.
constexpr size_t kMinFileLen = kSaltLen + kNonceLen + kTagLen;  // 44: an empty plaintext
// The count is not stored in the file. Changing it derives another key from the same passphrase,
// and existing vaults would no longer open.
constexpr int kIterations = 100000;

using util::Err;
using util::Result;
using util::SecureString;

// A JSON value type whose every string and node lives in wiping storage, so that the plaintext's parts leave no
// copy behind when they are freed. Key order is kept as written.
using SecureJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString::Storage, bool, std::int64_t,
                                        std::uint64_t, double, util::WipingAllocator>;

// The result has `n` bytes even when the generator failed, so callers must look at `ok` before
// using it.
SecureString random_bytes(size_t n, bool& ok) {
  SecureString out;
  out.storage().resize(n);
  ok = util::crypto::random_bytes(reinterpret_cast<unsigned char*>(out.storage().data()), n);
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(SecureString& s) { return reinterpret_cast<unsigned char*>(s.storage().data()); }

// PBKDF2-HMAC-SHA256 of the passphrase's bytes; nothing on failure.
std::optional<SecureString> derive(const SecureString& passphrase, std::string_view salt) {
  SecureString key;
  key.storage().resize(kKeyLen);
  if (!util::crypto::pbkdf2_sha256(passphrase.view(), bytes(salt), salt.size(), kIterations, bytes(key), kKeyLen))
    return std::nullopt;
  return key;
}

// Keeps a cipher that could not be set up apart from data that did not authenticate; `unlock`
// blames the passphrase for the second alone.
enum class OpenFailure { KeySetup, Auth };

// Opens `sealed` (ciphertext then tag) under `key` and `nonce` with empty additional data.
Result<SecureString, OpenFailure> gcm_open(const SecureString& key, std::string_view nonce, std::string_view sealed) {
  // REQUIRES at least `kTagLen` bytes in `sealed`, or the subtraction wraps around. Callers ensure
  // it by refusing files under `kMinFileLen`: a file of 44 bytes leaves exactly the tag and an
  // empty ciphertext, which is then decrypted in place.
  SecureString plain(sealed.substr(0, sealed.size() - kTagLen));
  // Copied because the cipher call takes a writable tag: sealing uses the same parameter to put
  // the tag out.
  std::string tag(sealed.substr(sealed.size() - kTagLen));
  auto status = util::crypto::aes256gcm_in_place(bytes(key.view()), bytes(nonce), bytes(plain), plain.size(),
                                                 reinterpret_cast<unsigned char*>(tag.data()), false);
  if (status == util::crypto::GcmStatus::KeySetup) return Err(OpenFailure::KeySetup);
  if (status != util::crypto::GcmStatus::Ok) return Err(OpenFailure::Auth);  // `plain` is wiped as it goes
  return plain;
}

// ---- The plaintext: compact JSON of {"keys":[{provider,key_value,label,added_at},...]}.

struct ApiKeyEntry {
  SecureString provider;
  SecureString key_value;
  SecureString label;
  SecureString added_at;
};

// Where the reader stands, for the position in its messages.
struct Position {
  std::string_view text;
  size_t offset = 0;
  std::string suffix() const {
    // The column of the last byte taken, as JSON readers count it (0 before the first).
    size_t line = 1, col = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n') { ++line; col = 0; } else { ++col; }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
};

// An input iterator that counts the bytes the JSON lexer has taken, so that the reader's messages can say where.
class CountingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  // The counter belongs to the caller and must outlive the iterator. Copies share it, so the count
  // goes on when the parser copies or moves its iterator; the end iterator carries null and counts
  // nothing.
  CountingIter(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIter& operator++() { ++p_; if (consumed_) ++*consumed_; return *this; }
  CountingIter operator++(int) { CountingIter t = *this; ++*this; return t; }
  bool operator==(const CountingIter& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIter& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  size_t* consumed_;
};

// A parsed value that keeps repeated keys (the readers refuse them) and holds every text in wiping storage.
struct Node;
struct Member;
struct Node {
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object } kind = Kind::Null;
  // Filled for strings only; `items` serves arrays and `members` objects, as `kind` tells.
  SecureString text;
  std::vector<Node> items;
  // A list rather than a map, so a repeated key is still there for the readers to refuse and the
  // order is as written.
  std::vector<Member> members;
  size_t end = 0;  // offset just after the value
};
struct Member {
  SecureString key;
  Node value;
};

// Names the kind of a value without its content: the plaintext holds keys, and no message may echo them.
std::string kind_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Integer: return "integer";
    case Node::Kind::Float: return "floating point";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

// Receives the JSON parser's events and grows the tree from `root`. The stack holds the open
// containers, innermost last, and each value is placed into the top one. For {"a":[1]} the root
// becomes an object, `key` adds member "a", that member's value becomes an array, and the 1
// becomes its first item. Returning false from `parse_error` ends the parse.
class TreeBuilder {
 public:
  using Base = SecureJson;
  explicit TreeBuilder(const size_t* consumed) : consumed_(consumed) {}

  bool null() { return leaf(Node::Kind::Null); }
  // The values of scalars other than strings are dropped: the vault has text fields only, so the
  // kind is enough to word the refusal.
  bool boolean(bool) { return leaf(Node::Kind::Bool); }
  bool number_integer(std::int64_t) { return leaf(Node::Kind::Integer); }
  bool number_unsigned(std::uint64_t) { return leaf(Node::Kind::Integer); }
  template <class S>  // the binary readers pass another string type
  bool number_float(double, const S&) { return leaf(Node::Kind::Float); }
  bool string(Base::string_t& s) {
    Node& n = place(Node::Kind::String);
    n.text = SecureString(std::string_view(s.data(), s.size()));
    // The parser's own buffer is wiped once copied, over its whole capacity, because an earlier
    // and longer token may have left bytes past the present size.
    util::secure_wipe(s.data(), s.capacity());
    n.end = *consumed_;
    return true;
  }
  bool binary(Base::binary_t&) { return leaf(Node::Kind::Null); }
  bool start_object(size_t) { stack_.push_back(&place(Node::Kind::Object)); return true; }
  bool key(Base::string_t& s) {
    Node* obj = stack_.back();
    // The member goes in with a null value, which the next event fills through `place`.
    obj->members.push_back(Member{SecureString(std::string_view(s.data(), s.size())), Node{}});
    util::secure_wipe(s.data(), s.capacity());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { stack_.push_back(&place(Node::Kind::Array)); return true; }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The lexer quotes the token it choked on ("last read: '...'"), which may be part of a key: cut it off.
    std::string_view what = ex.what();
    // Drops the library's bracketed exception name, so that the message starts at "parse error".
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    if (auto p = what.find("; last read"); p != std::string_view::npos) what = what.substr(0, p);
    error_ = std::string(what);
    return false;
  }

  Node root;
  std::string error_;

 private:
  Node& place(Node::Kind kind) {
    Node* n;
    if (stack_.empty()) {
      n = &root;
    } else if (stack_.back()->kind == Node::Kind::Object) {
      // The last member is the one `key` has just added, since a JSON object gives a key before
      // each value.
      n = &stack_.back()->members.back().value;
    } else {
      stack_.back()->items.emplace_back();
      n = &stack_.back()->items.back();
    }
    n->kind = kind;
    return *n;
  }
  bool leaf(Node::Kind kind) { place(kind).end = *consumed_; return true; }
  bool close() { stack_.back()->end = *consumed_; stack_.pop_back(); return true; }

  const size_t* consumed_;
  std::vector<Node*> stack_;  // Vectors of open containers only grow at their back, so these stay valid.
};

std::string type_error(const Node& n, std::string_view expected, std::string_view text) {
  return "invalid type: " + kind_name(n) + ", expected " + std::string(expected) + Position{text, n.end}.suffix();
}

// Gives a copy, because the tree is const here and goes away after the parse.
Result<SecureString, std::string> read_text(const Node& n, std::string_view text) {
  if (n.kind != Node::Kind::String) return Err(type_error(n, util::serde::kExpectString, text));
  return n.text.clone();
}

constexpr std::string_view kEntryFields[] = {"provider", "key_value", "label", "added_at"};

// Takes an entry in two forms: an array of exactly four texts in the order of `kEntryFields`, or
// an object with those names in any order. An array of three fails with length 3 at the missing
// element.
Result<ApiKeyEntry, std::string> read_entry(const Node& n, std::string_view text) {
  SecureString fields[4];
  // Tracked apart from the texts, because an empty text is a valid value and cannot stand for a
  // missing field.
  bool seen[4] = {};
  if (n.kind == Node::Kind::Array) {
    for (size_t i = 0; i < 4; ++i) {
      if (i >= n.items.size())
        return Err(util::serde::invalid_length(i, "struct ApiKeyEntry with 4 elements") + Position{text, n.end}.suffix());
      auto v = read_text(n.items[i], text);
      if (!v) return Err(std::move(v).error());
      fields[i] = std::move(*v);
    }
    if (n.items.size() > 4)
      return Err(util::serde::invalid_length(n.items.size(), "fewer elements in array") + Position{text, n.end}.suffix());
  } else if (n.kind == Node::Kind::Object) {
    for (const Member& m : n.members) {
      auto f = std::find(std::begin(kEntryFields), std::end(kEntryFields), m.key.view());
      // Unknown names are skipped without an error. They are not carried into `ApiKeyEntry`, so
      // the next write of the vault leaves them out.
      if (f == std::end(kEntryFields)) continue;
      size_t i = static_cast<size_t>(f - std::begin(kEntryFields));
      if (seen[i]) return Err(util::serde::duplicate_field(kEntryFields[i]) + Position{text, m.value.end}.suffix());
      auto v = read_text(m.value, text);
      if (!v) return Err(std::move(v).error());
      fields[i] = std::move(*v);
      seen[i] = true;
    }
    // Reports the first missing field in the order of `kEntryFields`, whatever the order in the
    // text.
    for (size_t i = 0; i < 4; ++i)
      if (!seen[i]) return Err(util::serde::missing_field(kEntryFields[i]) + Position{text, n.end}.suffix());
  } else {
    return Err(type_error(n, "struct ApiKeyEntry", text));
  }
  return ApiKeyEntry{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])};
}

// One bad entry fails the whole list, so a vault is never read, and then written back, with
// entries silently missing.
Result<std::vector<ApiKeyEntry>, std::string> read_entries(const Node& n, std::string_view text) {
  if (n.kind != Node::Kind::Array) return Err(type_error(n, "a sequence", text));
  std::vector<ApiKeyEntry> out;
  for (const Node& item : n.items) {
    auto e = read_entry(item, text);
    if (!e) return Err(std::move(e).error());
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

// The decrypted vault: its entries in stored order. Every text wipes itself.
struct VaultContents {
  // The type stands outside the unnamed namespace because a member function of `VaultManager`
  // returns it.
  std::vector<ApiKeyEntry> keys;
};

namespace {

// Reads the plaintext as `VaultContents`; the error is the reader's description with its position, never the
// plaintext's content.
Result<VaultContents, std::string> parse_contents(const SecureString& plain) {
  std::string_view text = plain.view();
  size_t consumed = 0;
  TreeBuilder builder(&consumed);
  // Only the start iterator counts. `text` views `plain`, which has to stay alive until the
  // positions in the messages have been worked out.
  bool ok = SecureJson::sax_parse(CountingIter(text.data(), &consumed), CountingIter(text.data() + text.size(), nullptr),
                                  &builder);
  if (!ok) return Err(builder.error_);
  const Node& root = builder.root;
  // The root too may be positional: an array whose one element is the list of entries.
  if (root.kind == Node::Kind::Array) {
    if (root.items.empty())
      return Err(util::serde::invalid_length(0, "struct VaultContents with 1 element") + Position{text, root.end}.suffix());
    if (root.items.size() > 1)
      return Err(util::serde::invalid_length(root.items.size(), "fewer elements in array") +
                 Position{text, root.end}.suffix());
    auto keys = read_entries(root.items[0], text);
    if (!keys) return Err(std::move(keys).error());
    return VaultContents{std::move(*keys)};
  }
  if (root.kind != Node::Kind::Object) return Err(type_error(root, "struct VaultContents", text));
  // Left empty until "keys" is met, which tells a missing list from an empty one and exposes a
  // second "keys".
  std::optional<std::vector<ApiKeyEntry>> keys;
  for (const Member& m : root.members) {
    if (m.key.view() != "keys") continue;
    if (keys) return Err(util::serde::duplicate_field("keys") + Position{text, m.value.end}.suffix());
    auto r = read_entries(m.value, text);
    if (!r) return Err(std::move(r).error());
    keys = std::move(*r);
  }
  if (!keys) return Err(util::serde::missing_field("keys") + Position{text, root.end}.suffix());
  return VaultContents{std::move(*keys)};
}

Result<SecureString, std::string> write_contents(const VaultContents& contents) {
  try {
    SecureJson keys = SecureJson::array();
    for (const ApiKeyEntry& e : contents.keys) {
      SecureJson entry = SecureJson::object();
      // The text is copied into the JSON value's own string type, which lives in wiping storage
      // like its source.
      auto put = [&](const char* name, const SecureString& v) { entry[name] = SecureJson::string_t(v.data(), v.size()); };
      put("provider", e.provider);
      put("key_value", e.key_value);
      put("label", e.label);
      put("added_at", e.added_at);
      keys.push_back(std::move(entry));
    }
    SecureJson root = SecureJson::object();
    root["keys"] = std::move(keys);
    SecureString out;
    // The writer throws on text that is not UTF-8, which the handler below turns into an error
    // value.
    out.storage() = root.dump();
    return out;
  } catch (const std::exception&) {
    // The writer's messages quote the offending bytes; say only what failed.
    return Err(std::string("invalid UTF-8 in a vault entry"));
  }
}

// Seals `contents` under `key` with a fresh nonce and writes salt, nonce, ciphertext and tag to `path` through
// `vault.tmp` (mode 0600 before its first byte) and a rename.
Result<void, VaultError> encrypt_and_write(const std::filesystem::path& path, const VaultContents& contents,
                                           const SecureString& salt, const SecureString& key) {
  auto plain = write_contents(contents);
  if (!plain) return Err(VaultError::json(std::move(plain).error()));
  bool ok = false;
  // Every write draws a new nonce, because the key stays the same from write to write and GCM
  // loses its protection when a nonce is used twice under one key.
  SecureString nonce = random_bytes(kNonceLen, ok);
  if (!ok) return Err(VaultError::crypto("Failed to generate nonce"));

  std::string file(kSaltLen + kNonceLen + plain->size() + kTagLen, '\0');
  // The salt is written back unchanged, so the passphrase goes on deriving the key that sealed
  // this file. `unlock` needs it in the clear, before it has any key.
  std::copy_n(salt.data(), kSaltLen, file.begin());
  std::copy_n(nonce.data(), kNonceLen, file.begin() + kSaltLen);
  // The plaintext is copied into the file buffer and encrypted there, so the buffer never holds it for long.
  auto* ct = reinterpret_cast<unsigned char*>(file.data() + kSaltLen + kNonceLen);
  std::copy_n(plain->data(), plain->size(), ct);
  auto status = util::crypto::aes256gcm_in_place(bytes(key.view()), bytes(nonce.view()), ct, plain->size(),
                                                 ct + plain->size(), true);
  if (status == util::crypto::GcmStatus::KeySetup) {
    // The buffer is an ordinary string that does not wipe itself, and after a failure it may still
    // hold plaintext.
    util::secure_wipe(ct, plain->size());
    return Err(VaultError::crypto("Failed to create encryption key"));
  }
  if (status != util::crypto::GcmStatus::Ok) {
    util::secure_wipe(ct, plain->size());
    return Err(VaultError::crypto("Encryption failed"));
  }

  std::filesystem::path tmp = path;
  // The name has to stay one that `directory::is_leftover` lists, so that start-up removes the
  // file of a save cut short.
  tmp.replace_extension("tmp");
  if (auto w = util::write_file_atomic(path, tmp, file, 0600); !w) return Err(VaultError::io(w.error()));
  if (::chmod(path.c_str(), 0600) != 0) return Err(VaultError::io(errno));
  return util::Ok{};
}

std::string now_added_at() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  // A clock set before 1970 gives the epoch itself. The floor above rounds downwards, so even half
  // a second before it counts as -1 and is caught here.
  if (secs.time_since_epoch().count() < 0) secs = std::chrono::sys_seconds{};
  return util::utc_seconds_z(secs);
}

}  // namespace

// Io words the kept errno when asked; KeyNotFound, Crypto and Json append the detail given when
// the error was made.
std::string VaultError::text() const {
  switch (kind_) {
    case Kind::Locked: return "Vault is locked";
    case Kind::InvalidPassphrase: return "Invalid passphrase";
    case Kind::NotFound: return "Vault does not exist";
    case Kind::AlreadyExists: return "Vault already exists";
    case Kind::KeyNotFound: return "Provider not found: " + detail_;
    case Kind::Crypto: return "Encryption error: " + detail_;
    case Kind::Io: return "IO error: " + util::os_error(errno_);
    case Kind::Json: return "Serialization error: " + detail_;
  }
  return "Vault error";
}

bool VaultManager::exists() const {
  struct stat st {};
  // Follows a symbolic link, and any failure to read the metadata counts as absent.
  return ::stat(path_.c_str(), &st) == 0;
}

// Writes a vault without entries and leaves it unlocked. Its plaintext {"keys":[]} is 11 bytes, so
// the new file has 16 + 12 + 11 + 16 = 55.
util::Result<void, VaultError> VaultManager::create(const SecureString& passphrase) {
  if (exists()) return Err(VaultError::already_exists());
  bool ok = false;
  SecureString salt = random_bytes(kSaltLen, ok);
  if (!ok) return Err(VaultError::crypto("Failed to generate salt"));
  auto key = derive(passphrase, salt.view());
  if (!key) return Err(VaultError::crypto("Failed to create encryption key"));
  if (auto w = encrypt_and_write(path_, VaultContents{}, salt, *key); !w) return w;
  // The state changes only after the file is written, so a failed creation leaves the key, the
  // salt and the unlocked mark as they were.
  key_ = std::move(*key);  // the move assignment wipes the key held before
  salt_ = std::move(salt);
  unlocked_ = true;
  return util::Ok{};
}

// Reads the salt from the file, derives the key from it and proves the key by decrypting. The
// manager takes the key over only when the contents parse as well; on any failure its earlier
// state stays.
util::Result<void, VaultError> VaultManager::unlock(const SecureString& passphrase) {
  if (!exists()) return Err(VaultError::not_found());
  auto file = util::read_file(path_);
  if (!file) return Err(VaultError::io(file.error()));
  if (file->size() < kMinFileLen) return Err(VaultError::crypto("Vault file too small"));
  std::string_view data = *file;
  SecureString salt(data.substr(0, kSaltLen));
  auto key = derive(passphrase, salt.view());
  if (!key) return Err(VaultError::crypto("Failed to create encryption key"));
  auto plain = gcm_open(*key, data.substr(kSaltLen, kNonceLen), data.substr(kSaltLen + kNonceLen));
  // Authentication fails alike for a wrong passphrase and for a file whose bytes were altered, so
  // both are answered as an invalid passphrase.
  if (!plain) {
    return Err(plain.error() == OpenFailure::KeySetup ? VaultError::crypto("Failed to create encryption key")
                                                      : VaultError::invalid_passphrase());
  }
  // The parsed contents only prove the vault sound; they are wiped as they go out of scope.
  if (auto contents = parse_contents(*plain); !contents) return Err(VaultError::json(std::move(contents).error()));
  key_ = std::move(*key);
  salt_ = std::move(salt);
  unlocked_ = true;
  return util::Ok{};
}

void VaultManager::lock() {
  key_.reset();  // SecureString wipes itself
  // The salt may stay: it stands unencrypted in the file anyway, and the next `unlock` or `create`
  // replaces it.
  unlocked_ = false;
}

// Reads the file afresh on each call and opens it with the held key, without the costly
// derivation. Since the file is examined first, an unreadable or short file is reported even when
// no key is held.
util::Result<VaultContents, VaultError> VaultManager::decrypt_vault() const {
  auto file = util::read_file(path_);
  if (!file) return Err(VaultError::io(file.error()));
  if (file->size() < kMinFileLen) return Err(VaultError::crypto("Vault file too small"));
  if (!key_) return Err(VaultError::locked());
  std::string_view data = *file;
  // The salt at the front is passed over. No passphrase is involved here, so a failed
  // authentication is reported as failed decryption, for instance when the file was replaced by
  // one sealed under another key.
  auto plain = gcm_open(*key_, data.substr(kSaltLen, kNonceLen), data.substr(kSaltLen + kNonceLen));
  if (!plain) {
    return Err(VaultError::crypto(plain.error() == OpenFailure::KeySetup ? "Failed to create encryption key"
                                                                         : "Decryption failed"));
  }
  auto contents = parse_contents(*plain);
  if (!contents) return Err(VaultError::json(std::move(contents).error()));
  return std::move(*contents);
}

util::Result<void, VaultError> VaultManager::store_key(std::string_view provider, const SecureString& key_value,
                                                       std::string_view label) {
  if (!unlocked_) return Err(VaultError::locked());
  auto contents = decrypt_vault();
  if (!contents) return Err(std::move(contents).error());
  // Erasing before appending makes this an insert or replace: a provider has at most one entry
  // afterwards. A replaced entry moves to the end of the list with a new `added_at`.
  std::erase_if(contents->keys, [&](const ApiKeyEntry& e) { return e.provider.view() == provider; });
  contents->keys.push_back(
      ApiKeyEntry{SecureString(provider), key_value.clone(), SecureString(label), SecureString(now_added_at())});
  // Both optionals hold a value here, because `create` and `unlock` set the key and the salt
  // before they set `unlocked_`.
  return encrypt_and_write(path_, *contents, *salt_, *key_);
}

util::Result<void, VaultError> VaultManager::delete_key(std::string_view provider) {
  if (!unlocked_) return Err(VaultError::locked());
  auto contents = decrypt_vault();
  if (!contents) return Err(std::move(contents).error());
  size_t removed = std::erase_if(contents->keys, [&](const ApiKeyEntry& e) { return e.provider.view() == provider; });
  // An unknown provider is an error and leaves the file unwritten.
  if (removed == 0) return Err(VaultError::key_not_found(provider));
  return encrypt_and_write(path_, *contents, *salt_, *key_);
}

util::Result<std::vector<ProviderInfo>, VaultError> VaultManager::list_providers() const {
  if (!unlocked_) return Err(VaultError::locked());
  auto contents = decrypt_vault();
  if (!contents) return Err(std::move(contents).error());
  std::vector<ProviderInfo> out;
  for (const ApiKeyEntry& e : contents->keys) {
    // The key value leaves as its masked form only; the full texts are wiped when `contents` goes
    // out of scope.
    out.push_back(ProviderInfo{std::string(e.provider.view()), std::string(e.label.view()),
                               vault::mask_key(e.key_value.view()), std::string(e.added_at.view())});
  }
  return out;
}

util::Result<SecureString, VaultError> VaultManager::get_key(std::string_view provider) const {
  if (!unlocked_) return Err(VaultError::locked());
  auto contents = decrypt_vault();
  if (!contents) return Err(std::move(contents).error());
  for (const ApiKeyEntry& e : contents->keys) {
    // Cloned, because the decrypted contents are wiped on return. The match is exact, byte for
    // byte.
    if (e.provider.view() == provider) return e.key_value.clone();
  }
  return Err(VaultError::key_not_found(provider));
}

namespace vault {

// Shows the first four and the last three characters: "abcdefghij" becomes "abcd...hij".
std::string mask_key(std::string_view key) {
  // Byte offsets of every character start; the input is UTF-8 (it came through JSON).
  std::vector<size_t> starts;
  for (size_t i = 0; i < key.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so the rest mark starts. Cutting at starts
    // counts a two-byte letter as one character and never splits it.
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Up to seven characters, the head and tail together would show the whole key, so nothing of it
  // is shown. The check also keeps both indexes below in range, an empty key included.
  if (starts.size() <= 7) return "***";
  std::string out(key.substr(0, starts[4]));
  out += "...";
  out += key.substr(starts[starts.size() - 3]);
  return out;
}

namespace {

util::OrderedJson provider_json(const ProviderInfo& p) {
  util::OrderedJson j = util::OrderedJson::object();
  j["provider"] = p.provider;
  j["label"] = p.label;
  j["masked_key"] = p.masked_key;
  j["added_at"] = p.added_at;
  return j;
}

// Gives the commands that return no value one answer: null on success, or the error's text.
lib::CommandResult done(const util::Result<void, VaultError>& r) {
  if (!r) return Err(r.error().text());
  return util::OrderedJson(nullptr);
}

}  // namespace

void register_commands(lib::CommandTable& table) {
  using lib::Args;
  using lib::CommandResult;
  table.add_sync("vault_exists", [](Args&, App& app) -> CommandResult {
    return util::OrderedJson(app.state().vault.lock()->exists());
  });
  table.add_sync("vault_is_unlocked", [](Args&, App& app) -> CommandResult {
    return util::OrderedJson(app.state().vault.lock()->is_unlocked());
  });
  table.add_sync("vault_set_passphrase", [](Args& args, App& app) -> CommandResult {
    SecureString passphrase = args.secret("passphrase");
    // The failure is looked at after the arguments are read and before the vault is reached, so a
    // bad call costs no key derivation and changes nothing.
    if (args.failure()) return Err(*args.failure());
    return done(app.state().vault.lock()->create(passphrase));
  });
  table.add_sync("vault_unlock", [](Args& args, App& app) -> CommandResult {
    SecureString passphrase = args.secret("passphrase");
    if (args.failure()) return Err(*args.failure());
    return done(app.state().vault.lock()->unlock(passphrase));
  });
  table.add_sync("vault_lock", [](Args&, App& app) -> CommandResult {
    // The first `lock` gives access to the shared manager; the second is the manager's own and
    // drops the key.
    app.state().vault.lock()->lock();
    return util::OrderedJson(nullptr);
  });
  table.add_sync("vault_store_key", [](Args& args, App& app) -> CommandResult {
    std::string provider = args.text("provider");
    SecureString key_value = args.secret("keyValue");
    std::string label = args.text("label");
    if (args.failure()) return Err(*args.failure());
    return done(app.state().vault.lock()->store_key(provider, key_value, label));
  });
  table.add_sync("vault_delete_key", [](Args& args, App& app) -> CommandResult {
    std::string provider = args.text("provider");
    if (args.failure()) return Err(*args.failure());
    return done(app.state().vault.lock()->delete_key(provider));
  });
  table.add_sync("vault_list_providers", [](Args&, App& app) -> CommandResult {
    // The list holds its own strings, so the JSON is built from it after the access to the manager
    // has ended with this statement.
    auto list = app.state().vault.lock()->list_providers();
    if (!list) return Err(list.error().text());
    util::OrderedJson out = util::OrderedJson::array();
    for (const ProviderInfo& p : *list) out.push_back(provider_json(p));
    return out;
  });
}

}  // namespace vault
