#include "engine/tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "util/crypto.hpp"
#include "util/data_dir_writes.hpp"
#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/utf8.hpp"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutside = "Access denied: path is outside agent workspace";
constexpr std::string_view kNotPermitted = "Error: File system access not permitted for this agent.";
constexpr std::string_view kNoWebSearch =
    "Web search is not yet available. Please complete this task without web search.";
constexpr size_t kReadCap = 50'000;
constexpr std::string_view kReadMarker = "\n... [truncated at 50KB]";
constexpr size_t kOutputCap = 100'000;
constexpr std::string_view kOutputMarker = "\n... [output truncated]";

util::Json string_property(std::string_view description) {
  return util::Json{{"type", "string"}, {"description", description}};
}

util::Json definition(std::string_view name, std::string_view description, util::Json properties,
                      std::vector<std::string> required) {
  return util::Json{{"name", name},
                    {"description", description},
                    {"input_schema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

// ---- Path resolution

bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_symlink(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

util::Result<fs::path, std::string> real_path(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return util::Err(util::os_error(errno));
  return fs::path(r.get());
}

// Component by component, so that ".../workspaceX" does not count as lying inside ".../workspace".
bool lies_within(const fs::path& root, const fs::path& p) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi)
    if (pi == p.end() || *ri != *pi) return false;
  return true;
}

// The components of an absolute path, with empty and "." components dropped and ".." kept, so that a trailing
// slash or "/./" does not change which name is last.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view c = path.substr(start, end - start);
    if (!c.empty() && c != ".") out.emplace_back(c);
    start = end + 1;
  }
  return out;
}

fs::path join(const std::vector<std::string>& comps, size_t n) {
  fs::path p("/");
  for (size_t i = 0; i < n; ++i) p /= comps[i];
  return p;
}

// Creates the missing directories of `parent` one by one, each only after checking that the directory that will
// hold it lies inside the workspace, so nothing is ever created outside it (not even behind a symbolic link).
util::Result<void, std::string> make_parents(const std::vector<std::string>& comps, size_t n, const fs::path& root) {
  fs::path at("/");
  for (size_t i = 0; i < n; ++i) {
    fs::path next = at / comps[i];
    if (comps[i] == ".." || exists_following_links(next)) {
      at = std::move(next);
      continue;
    }
    auto holder = real_path(at);
    if (!holder) return util::Err(std::move(holder).error());
    if (!lies_within(root, *holder)) return util::Err(std::string(kOutside));
    if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return util::Err(util::os_error(errno));
    at = std::move(next);
  }
  return util::Ok{};
}

// ---- The tools

// The arguments' text member `key`, or `fallback` when it is absent, not a string, or the arguments no object.
std::string text_argument(const util::Json& args, const char* key, std::string_view fallback) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// How many leading bytes of `s` end on a character boundary, leaving out a character that the next read may
// still complete.
size_t complete_prefix(std::string_view s) {
  size_t n = s.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return back < len ? n - back : n;
  }
  return n;
}

// The first `keep` bytes of a regular file and its whole length. The whole file is checked to be UTF-8, but no
// more than `keep` bytes plus one read buffer are ever held, so a huge file costs time, not memory. The final
// component is not followed and the open never blocks, so a FIFO or device in the workspace cannot hang a task.
util::Result<std::pair<std::string, size_t>, std::string> read_utf8_head(const fs::path& p, size_t keep) {
  util::Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return util::Err(util::os_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return util::Err(util::os_error(errno));
  if (S_ISDIR(st.st_mode)) return util::Err(util::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return util::Err(std::string("not a regular file"));
  const std::string invalid = "stream did not contain valid UTF-8";
  std::string head, pending;
  size_t total = 0;
  auto take = [&](std::string_view valid) {
    if (head.size() < keep) head.append(valid.substr(0, keep - head.size()));
  };
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), 1 << 16);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Err(util::os_error(errno));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    pending.append(buf.get(), static_cast<size_t>(n));
    size_t split = complete_prefix(pending);
    std::string_view done(pending.data(), split);
    if (!util::is_valid_utf8(done)) return util::Err(invalid);
    take(done);
    pending.erase(0, split);
  }
  if (!util::is_valid_utf8(pending)) return util::Err(invalid);
  take(pending);
  return std::make_pair(std::move(head), total);
}

std::string file_read(const fs::path& p) {
  auto r = read_utf8_head(p, kReadCap + 1);
  if (!r) return "Error reading file: " + r.error();
  auto& [head, total] = *r;
  if (total <= kReadCap) return std::move(head);
  return std::string(util::cut_at_char_boundary(head, kReadCap)) + std::string(kReadMarker);
}

// Through a temporary file and a rename: a crash, or two runs of one agent writing the same file, leaves the old
// file or one whole new one, never a part; and a hard link into the workspace is replaced, not written through.
std::string file_write(const fs::path& p, std::string_view shown_path, std::string_view content) {
  unsigned mode = 0666;
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;  // a replaced file keeps its mode
    } else if (!S_ISDIR(st.st_mode)) {
      // A FIFO or device is neither replaced nor waited on: the open says why it cannot be written.
      auto fd = util::open_regular_file(AT_FDCWD, p.c_str(), O_WRONLY);
      return "Error writing file: " + util::os_error(fd ? EINVAL : fd.error());
    }
  }
  auto w = util::write_file_atomic(p, util::temp_sibling(p), content, mode);
  if (!w) return "Error writing file: " + util::os_error(w.error());
  return "File written: " + std::string(shown_path);
}

std::string file_list(const fs::path& p) {
  int raw = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return "Error listing directory: " + util::os_error(errno);
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(raw));
  if (!dir) {
    int err = errno;
    ::close(raw);
    return "Error listing directory: " + util::os_error(err);
  }
  std::string out;
  bool any = false;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (any) out += '\n';
    out += util::utf8_lossy(name);
    if (is_dir) out += '/';
    any = true;
  }
  return any ? out : "(empty directory)";
}

}  // namespace

std::vector<util::Json> tool_definitions() {
  constexpr std::string_view kFilePath = "Relative path to the file within the workspace";
  return {
      definition("file_read", "Read a file from the workspace. Returns the file contents as a string.",
                 {{"path", string_property(kFilePath)}}, {"path"}),
      definition("file_write", "Write content to a file in the workspace. Creates the file if it doesn't exist.",
                 {{"path", string_property(kFilePath)}, {"content", string_property("Content to write to the file")}},
                 {"path", "content"}),
      definition("file_list", "List files in a directory in the workspace.",
                 {{"path", string_property("Relative path to the directory within the workspace (use '.' for root)")}},
                 {"path"}),
  };
}

util::Result<fs::path, std::string> resolve_workspace_path(std::string_view agent_id, std::string_view relative) {
  if (!util::is_safe_path_component(agent_id) || relative.find('\0') != std::string_view::npos)
    return util::Err(std::string(util::kInvalidPath));
  auto home = util::home_dir();
  if (!home) return util::Err(std::string("Cannot find home directory"));
  fs::path root = *home / ".quiskon" / "agents" / std::string(agent_id) / "workspace";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return util::Err("Cannot create workspace: " + util::os_error(ec.value()));
  auto canon_root = real_path(root);
  if (!canon_root) return util::Err(std::move(canon_root).error());

  std::string joined = relative.starts_with('/') ? std::string(relative) : root.string() + "/" + std::string(relative);
  // A link as the last component is refused outright, whether it dangles or not: following it is how a write
  // would land outside the workspace.
  if (is_symlink(joined)) return util::Err(std::string(kOutside));

  fs::path candidate;
  if (exists_following_links(joined)) {
    auto c = real_path(joined);
    if (!c) return util::Err(std::move(c).error());
    candidate = std::move(*c);
  } else {
    // "newdir/" or "newdir/." names a directory that is not there: no plain file may be made under that name.
    if (std::string_view last = std::string_view(joined).substr(joined.rfind('/') + 1); last.empty() || last == ".")
      return util::Err(std::string("Invalid filename"));
    std::vector<std::string> comps = components(joined);
    if (comps.empty()) return util::Err(std::string(util::kInvalidPath));
    if (auto made = make_parents(comps, comps.size() - 1, *canon_root); !made) return util::Err(std::move(made).error());
    auto parent = real_path(join(comps, comps.size() - 1));
    if (!parent) return util::Err(std::move(parent).error());
    if (comps.back() == "..") return util::Err(std::string("Invalid filename"));
    candidate = *parent / comps.back();
  }
  if (!lies_within(*canon_root, candidate)) return util::Err(std::string(kOutside));
  return candidate;
}

std::string execute_tool(const ToolCallRequest& call, std::string_view agent_id,
                         const std::vector<std::string>& permissions) {
  if (call.name == "web_search") return std::string(kNoWebSearch);
  if (call.name != "file_read" && call.name != "file_write" && call.name != "file_list")
    return "Unknown tool: " + call.name;
  if (std::find(permissions.begin(), permissions.end(), "file_system") == permissions.end())
    return std::string(kNotPermitted);

  // A restore swaps the data directory's entries only while no file tool is at work in it.
  auto writes = util::hold_data_dir_writes();
  bool listing = call.name == "file_list";
  std::string path = text_argument(call.arguments, "path", listing ? "." : "");
  auto resolved = resolve_workspace_path(agent_id, path);
  if (!resolved) return "Error: " + resolved.error();
  if (call.name == "file_read") return file_read(*resolved);
  if (call.name == "file_write") return file_write(*resolved, path, text_argument(call.arguments, "content", ""));
  return file_list(*resolved);
}

std::string sanitise_output(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) continue;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  if (out.size() <= kOutputCap) return out;
  return std::string(util::cut_at_char_boundary(out, kOutputCap)) + std::string(kOutputMarker);
}

}  // namespace tools
