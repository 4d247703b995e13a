/*
 * Words an errno value as a display line, as a kind name, or as a diagnostic line that joins the
 * number, the kind name and the system's message.
 */
#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace util {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_kind(int err) {
  switch (err) {
    case ENOENT: return "NotFound";
    // Two numbers share this kind, so only the code and message of the diagnostic form tell them
    // apart.
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    // On Linux EAGAIN is the same number, so it lands here too; a case label of its own would not
    // compile.
    case EWOULDBLOCK: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOMEM: return "OutOfMemory";
    default: return "Other";
  }
}

std::string os_error_debug(int err) {
  std::string out = "Os { code: " + std::to_string(err) + ", kind: " + os_error_kind(err) + ", message: \"";
  out += std::strerror(err);
  out += "\" }";
  return out;
}

}  // namespace util
