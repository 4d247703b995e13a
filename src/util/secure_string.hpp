#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace util {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot drop.
void secure_wipe(void* p, size_t n);

// An allocator that wipes every block before it returns it, so that a string that grows leaves no copy of its
// old contents behind on the heap.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

// Text that holds a secret (passphrase, key, token, decrypted vault text). Its whole buffer, spare capacity and the
// in-object small buffer included, is zeroed when it is dropped or cleared. Copies are explicit (`clone`).
class SecureString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecureString() = default;
  explicit SecureString(std::string_view s) : s_(s.data(), s.size()) {}
  SecureString(SecureString&& o) noexcept;
  SecureString& operator=(SecureString&& o) noexcept;
  SecureString(const SecureString&) = delete;
  SecureString& operator=(const SecureString&) = delete;
  ~SecureString() { wipe(); }

  SecureString clone() const { return SecureString(view()); }
  std::string_view view() const { return {s_.data(), s_.size()}; }
  const char* data() const { return s_.data(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void append(std::string_view s) { s_.append(s.data(), s.size()); }
  void push_back(char c) { s_.push_back(c); }
  // Zeroes the contents and leaves the string empty.
  void wipe();

  Storage& storage() { return s_; }

 private:
  Storage s_;
};

inline bool operator==(const SecureString& a, const SecureString& b) { return a.view() == b.view(); }

// Compares two texts in time that depends only on their lengths, for secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace util
