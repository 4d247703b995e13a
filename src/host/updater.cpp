#include "host/updater.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "host/updater_minisign.hpp"
#include "util/async_runtime.hpp"
#include "util/fd.hpp"
#include "util/guarded.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace updater {
namespace {

constexpr uint64_t kMaxManifestBytes = 1 << 20;
constexpr uint64_t kMaxDownloadBytes = 512ull << 20;
constexpr auto kCheckTimeout = std::chrono::seconds(10);

#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kElfMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kElfMachine = EM_RISCV;
#else
#error "no ELF machine known for this architecture"
#endif
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

auto log() { return util::logger("updater"); }

// The start-up notice, kept for the page: the shell delivers an event only to the listeners registered by then,
// and the page subscribes once it has mounted, which may come after the notice. Lives for the whole process.
util::Guarded<std::optional<UpdateInfo>>& kept_notice() {
  static auto* notice = new util::Guarded<std::optional<UpdateInfo>>();
  return *notice;
}

// What "obtaining the updater" yields: the configured feed and the key every download must be signed with.
struct Updater {
  std::string endpoint;
  minisign::PublicKey key;
  bool allow_loopback_http;
};

util::Result<Updater, std::string> obtain(const App& app) {
  const auto& s = app.config().updater;
  if (s.endpoints.empty()) return util::Err(std::string("no update endpoint is configured"));
  auto key = minisign::parse_public_key(s.pubkey);
  if (!key) return util::Err(std::move(key).error());
  return Updater{s.endpoints.front(), *key, s.allow_loopback_http};
}

util::http::Options fetch_options(const Updater& u, uint64_t max_bytes) {
  util::http::Options o;
  o.max_body_bytes = max_bytes;
  o.allow_loopback_http = u.allow_loopback_http;
  o.headers = {"Accept: application/json"};
  return o;
}

// The feed's answer: a manifest when it offers a newer version than ours, nothing when it does not.
util::Result<std::optional<Manifest>, std::string> check(const Updater& u, std::chrono::milliseconds timeout,
                                                       bool* timed_out) {
  auto options = fetch_options(u, kMaxManifestBytes);
  options.total_timeout = timeout;
  auto r = util::http::get_all(u.endpoint, options);
  if (!r) {
    if (timed_out != nullptr) *timed_out = r.error().kind == util::http::Failure::Kind::Timeout;
    return util::Err(std::move(r).error().text);
  }
  if (r->status == 204) return std::optional<Manifest>();
  if (r->status != 200) return util::Err("the release feed answered with HTTP status " + std::to_string(r->status));
  auto m = parse_manifest(r->body, current_platform());
  if (!m) return util::Err(std::move(m).error());
  if (!is_newer(m->version, lib::kAppVersion)) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*m));
}

UpdateInfo info_of(const Manifest& m) {
  return UpdateInfo{m.version, m.notes, m.pub_date ? format_date(*m.pub_date) : std::nullopt};
}

// The name the Debian package installs under, and so the file list dpkg keeps for it.
constexpr std::string_view kPackageName = "quiskon";

bool listed_by_package(const std::string& executable, const std::string& package_lists) {
  auto list = util::read_file(std::filesystem::path(package_lists) / (std::string(kPackageName) + ".list"));
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (rest.substr(0, end) == executable) return true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

bool installs_here(const App& app) {
  return installs_updates_itself(util::self_executable().string(), app.config().updater.package_lists);
}

// Where the old executable stays, under a second name, until the new one has started.
std::string previous_path(const std::string& exe) {
  std::filesystem::path t(exe);
  return (t.parent_path() / ("." + t.filename().string() + ".previous")).string();
}

// Installs are taken one at a time, from writing the new file to the restart: a second one waits, so no install
// is ever cut off half-written by another's restart. The turn of the install that restarts is never given back.
class InstallTurn {
 public:
  static InstallTurn& get() {
    static auto* turn = new InstallTurn();
    return *turn;
  }
  void take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    busy_ = true;
  }
  void give_back() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;  // Guarded by mu_.
};

// Replaces the running executable with `bytes`: a unique sibling, written whole and synced, then renamed over it,
// so the path always holds either the old or the new program. The old one stays at `previous_path` until the new
// one has started.
util::Result<std::string, std::string> install(std::string_view bytes) {
  std::string target = util::self_executable().string();
  if (target.empty()) return util::Err(std::string("cannot find the running executable"));
  std::filesystem::path t(target);
  std::string tmpl = (t.parent_path() / ("." + t.filename().string() + ".update-XXXXXX")).string();
  util::Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return util::Err("Failed to install the update: " + util::os_error(errno));
  auto fail = [&](int err) -> util::Result<std::string, std::string> {
    fd.reset();
    ::unlink(tmpl.c_str());
    return util::Err("Failed to install the update: " + util::os_error(err));
  };
  if (auto w = util::write_all(fd.get(), bytes); !w) return fail(w.error());
  if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  const std::string previous = previous_path(target);
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) return fail(errno);
  if (::link(target.c_str(), previous.c_str()) != 0) return fail(errno);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(previous.c_str());
    return fail(err);
  }
  return target;
}

// Ends the application as a quit ends it (the exit request, then the exit: the managed agents stopped, every shift
// ended now with its totals, every agent told it is going away), then becomes `exe`, a new launch. The new process
// inherits no descriptor but the standard three. Returns the OS error text only when `exe` cannot be started; the
// agent server then takes agents again.
std::string exec_into(App& app, const std::string& exe) {
  lib::on_run_event(app, shell::RunEvent::ExitRequested);
  lib::on_run_event(app, shell::RunEvent::Exit);
  std::fflush(stdout);
  std::fflush(stderr);
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  ::execv(exe.c_str(), argv);
  const int err = errno;
  lib::restart_agent_server(app);
  return util::os_error(err);
}

// Becomes the new executable. Returns only when it cannot be started: the old one is then back in its place, so
// the next launch still works.
util::Result<void, std::string> restart(App& app, const std::string& exe) {
  const std::string failure = exec_into(app, exe);
  const std::string previous = previous_path(exe);
  if (::rename(previous.c_str(), exe.c_str()) != 0)
    log()->error("Failed to put back the previous executable: {}", util::os_error(errno));
  log()->error("Failed to restart into the update: {}", failure);
  return util::Err("Failed to restart into the update: " + failure);
}

// Runs `restart` on the main loop, like any other exit: behind every answer and event already queued there, so
// they all go out first, and never beside a command that the loop is running. Waits for it; returns only when the
// new executable could not be started.
util::Result<void, std::string> restart_on_main_loop(App& app, const std::string& exe) {
  auto done = std::make_shared<std::promise<util::Result<void, std::string>>>();
  auto outcome = done->get_future();
  app.shell().post([&app, exe, done] { done->set_value(restart(app, exe)); });
  return outcome.get();
}

}  // namespace

bool installs_updates_itself(const std::string& executable, const std::string& package_lists) {
  if (executable.empty()) return false;
  const std::string folder = std::filesystem::path(executable).parent_path().string();
  // An update is a sibling renamed over the executable, with the old one kept beside it: both need the folder.
  if (::access(executable.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) return false;
  return !listed_by_package(executable, package_lists);
}

util::OrderedJson to_json(const UpdateInfo& info) {
  util::OrderedJson j;
  j["version"] = info.version;
  j["body"] = info.body ? util::OrderedJson(*info.body) : util::OrderedJson();
  j["date"] = info.date ? util::OrderedJson(*info.date) : util::OrderedJson();
  return j;
}

util::Result<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  auto parsed = util::parse_json(text, {.max_depth = 16, .max_bytes = kMaxManifestBytes});
  if (!parsed || !parsed->is_object()) return util::Err(std::string("the release manifest is not a JSON object"));
  const util::Json& j = *parsed;
  auto text_of = [&](const util::Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Manifest m;
  auto version = text_of(j, "version");
  if (!version) return util::Err(std::string("the release manifest has no version"));
  m.version = *version;
  if (!m.version.empty() && m.version[0] == 'v') m.version.erase(0, 1);
  // A version is semantic-version text; nothing else may reach the records and events that show it.
  if (m.version.empty() || m.version.size() > 64 ||
      m.version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") !=
          std::string::npos)
    return util::Err(std::string("the release manifest has an invalid version"));
  m.notes = text_of(j, "notes");
  m.pub_date = text_of(j, "pub_date");
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object() || !platforms->contains(std::string(platform)))
    return util::Err("the release has no build for " + std::string(platform));
  const util::Json& entry = (*platforms)[std::string(platform)];
  if (!entry.is_object()) return util::Err("the release has no build for " + std::string(platform));
  auto url = text_of(entry, "url");
  auto sig = text_of(entry, "signature");
  if (!url || !sig) return util::Err(std::string("the release manifest lacks a download URL or signature"));
  m.url = *url;
  m.signature = *sig;
  return m;
}

std::string current_platform() {
  utsname u{};
  ::uname(&u);
  std::string machine = u.machine;
  if (machine == "amd64") machine = "x86_64";
  if (machine == "arm64") machine = "aarch64";
  return "linux-" + machine;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  struct V {
    unsigned long long n[3] = {0, 0, 0};
    std::string pre;
    bool ok = false;
  };
  auto parse = [](std::string_view s) {
    V v;
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    size_t dash = s.find_first_of("-+");
    std::string_view core = s.substr(0, dash);
    if (dash != std::string_view::npos && s[dash] == '-') {
      std::string_view rest = s.substr(dash + 1);
      v.pre = std::string(rest.substr(0, rest.find('+')));
    }
    int part = 0;
    std::string num;
    for (size_t i = 0; i <= core.size(); ++i) {
      if (i == core.size() || core[i] == '.') {
        if (num.empty() || part > 2) return v;
        v.n[part++] = std::stoull(num);
        num.clear();
      } else if (core[i] >= '0' && core[i] <= '9' && num.size() < 18) {
        num += core[i];
      } else {
        return v;
      }
    }
    v.ok = part == 3;
    return v;
  };
  V a = parse(candidate), b = parse(current);
  if (!a.ok || !b.ok) return false;
  for (int i = 0; i < 3; ++i)
    if (a.n[i] != b.n[i]) return a.n[i] > b.n[i];
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty();
  return a.pre > b.pre;
}

std::optional<std::string> format_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  auto digits = [&](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  if (!digits(0, 4) || s.size() < 19 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2) || s[13] != ':' || !digits(14, 2) ||
      s[16] != ':' || !digits(17, 2))
    return std::nullopt;
  size_t i = 19;
  std::string frac;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') frac += s[i++];
    if (frac.empty() || frac.size() > 9) return std::nullopt;
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  if (frac.empty()) frac = "0";
  std::string offset;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    offset = "+00:00:00";
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(i + 1, 2) && s[i + 3] == ':' &&
             digits(i + 4, 2)) {
    offset = std::string(1, s[i]) + std::string(s.substr(i + 1, 2)) + ":" + std::string(s.substr(i + 4, 2)) + ":00";
  } else {
    return std::nullopt;
  }
  int hour = (s[11] - '0') * 10 + (s[12] - '0');
  return std::string(s.substr(0, 10)) + " " + std::to_string(hour) + ":" + std::string(s.substr(14, 2)) + ":" +
         std::string(s.substr(17, 2)) + "." + frac + " " + offset;
}

int progress_percent(uint64_t received, std::optional<uint64_t> announced) {
  if (!announced || *announced == 0) return 0;
  unsigned __int128 p = static_cast<unsigned __int128>(received) * 100 / *announced;
  return p > 100 ? 100 : static_cast<int>(p);
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
  const std::string key = std::string(name) + ":";
  size_t at = 0;
  while ((at = comment.find(key, at)) != std::string_view::npos) {
    if (at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t') {
      std::string_view rest = comment.substr(at + key.size());
      return std::string(rest.substr(0, rest.find_first_of(" \t")));
    }
    at += key.size();
  }
  return std::nullopt;
}

util::Result<void, std::string> check_executable(std::string_view bytes) {
  const std::string refused = "not an executable for " + current_platform();
  // Both header forms start alike up to e_machine (offset 18), which is all this reads of them.
  if (bytes.size() < sizeof(Elf32_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    return util::Err(refused);
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto half = [&](size_t at) {
    return kElfData == ELFDATA2LSB ? static_cast<uint16_t>(byte(at) | byte(at + 1) << 8)
                                   : static_cast<uint16_t>(byte(at) << 8 | byte(at + 1));
  };
  if (byte(EI_CLASS) != kElfClass || byte(EI_DATA) != kElfData || byte(EI_VERSION) != EV_CURRENT)
    return util::Err(refused);
  const uint16_t type = half(offsetof(Elf64_Ehdr, e_type)), machine = half(offsetof(Elf64_Ehdr, e_machine));
  if ((type != ET_EXEC && type != ET_DYN) || machine != kElfMachine) return util::Err(refused);
  return util::Ok{};
}

std::optional<UpdateInfo> check_for_update(App& app) {
  auto u = obtain(app);
  if (!u) {
    log()->warn("Failed to get updater: {}", util::quoted(u.error()));
    return std::nullopt;
  }
  bool timed_out = false;
  auto m = check(*u, kCheckTimeout, &timed_out);
  if (!m) {
    if (timed_out) log()->warn("Update check timed out after 10s");
    else log()->warn("Update check failed: {}", util::quoted(m.error()));
    return std::nullopt;
  }
  if (!*m) {
    log()->info("No update available");
    return std::nullopt;
  }
  return info_of(**m);
}

util::Result<void, std::string> download_and_install(App& app, std::chrono::milliseconds download_limit) {
  // Refused before anything is fetched: a download that could only fail at its end helps nobody.
  if (!installs_here(app)) return util::Err(std::string(kUpdatedByPackage));
  auto u = obtain(app);
  if (!u) return util::Err(std::move(u).error());
  auto offered = check(*u, std::chrono::milliseconds(0), nullptr);
  if (!offered) return util::Err(std::move(offered).error());
  if (!*offered) return util::Err(std::string("No update available"));
  const Manifest& m = **offered;

  // The signature is read before the download so that a malformed one costs no transfer.
  auto sig = minisign::parse_signature(m.signature);
  if (!sig) return util::Err(std::move(sig).error());

  std::string bytes;
  uint64_t received = 0;
  auto options = fetch_options(*u, kMaxDownloadBytes);
  // Only the body of the update counts as progress, not an error page; and a feed that drips just above the
  // low-speed floor cannot hold the install for ever.
  options.success_body_only = true;
  options.total_timeout = download_limit;
  auto status = util::http::get(m.url, options, [&](std::string_view chunk, std::optional<uint64_t> announced) {
    bytes.append(chunk);
    received += chunk.size();
    app.emit("update-progress", progress_percent(received, announced));
    return true;
  });
  if (!status) return util::Err("Failed to download the update: " + status.error().text);
  if (*status != 200) return util::Err("Failed to download the update: HTTP status " + std::to_string(*status));
  app.emit("update-installing", nullptr);

  if (auto ok = minisign::verify(u->key, *sig, bytes); !ok) return util::Err("Invalid update: " + ok.error());
  // The trusted comment is signed: its version stops an older signed build from being offered as a newer one,
  // its platform a build for another machine from being offered as this one's.
  auto version = trusted_comment_field(sig->trusted_comment, "version");
  if (!version || *version != m.version)
    return util::Err(std::string("Invalid update: the signed version does not match the offered version"));
  auto platform = trusted_comment_field(sig->trusted_comment, "platform");
  if (!platform || *platform != current_platform())
    return util::Err("Invalid update: the signed platform does not match " + current_platform());
  if (auto ok = check_executable(bytes); !ok) return util::Err("Invalid update: " + ok.error());

  InstallTurn::get().take();
  auto exe = install(bytes);
  if (!exe) {
    InstallTurn::get().give_back();
    return util::Err(std::move(exe).error());
  }
  log()->info("Update {} installed, restarting", m.version);
  auto restarted = restart_on_main_loop(app, *exe);
  InstallTurn::get().give_back();
  return restarted;
}

void startup_update_check(App& app) {
  // This launch is the new executable started: the one it replaced is no longer needed.
  if (std::string exe = util::self_executable().string(); !exe.empty()) ::unlink(previous_path(exe).c_str());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (auto info = check_for_update(app)) {
    util::logger("lib")->info("Update available: v{}", info->version);
    // Kept before it is sent, so a page that asks after subscribing misses it neither way.
    *kept_notice().lock() = *info;
    app.emit("update-available", to_json(*info));
  }
}

void register_commands(lib::CommandTable& table) {
  // Both wait on the network; they run on the blocking pool so the runtime's workers stay free.
  table.add_async("check_for_update", [](lib::Args&, App& app, lib::Reply reply) {
    app.runtime().spawn_blocking([&app, reply] {
      auto info = check_for_update(app);
      reply(info ? to_json(*info) : util::OrderedJson());
    });
  });
  table.add_sync("get_update_notice", [](lib::Args&, App&) -> lib::CommandResult {
    auto notice = *kept_notice().lock();
    return notice ? to_json(*notice) : util::OrderedJson();
  });
  table.add_sync("can_install_update", [](lib::Args&, App& app) -> lib::CommandResult {
    return util::OrderedJson(installs_here(app));
  });
  table.add_async("install_update", [](lib::Args&, App& app, lib::Reply reply) {
    app.runtime().spawn_blocking([&app, reply] {
      auto r = download_and_install(app);
      if (!r) reply(util::Err(std::move(r).error()));
    });
  });
  // A restored backup is read only by a new launch. Like an exit, the restart waits behind what the main loop
  // already holds; the answer comes only when the executable could not be started again.
  table.add_async("restart_app", [](lib::Args&, App& app, lib::Reply reply) {
    const std::string exe = util::self_executable().string();
    if (exe.empty()) return reply(util::Err(std::string("Failed to restart: cannot find the running executable")));
    app.shell().post([&app, exe, reply] {
      const std::string failure = exec_into(app, exe);
      log()->error("Failed to restart: {}", failure);
      reply(util::Err("Failed to restart: " + failure));
    });
  });
}

}  // namespace updater
