#include "util/rfc3339.hpp"

#include <cstdio>
#include <ctime>

namespace util {
namespace {

struct Split {
  std::tm tm{};
  long long nanos = 0;  // 0..999'999'999
};

Split split(SystemTime t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac < 0) { frac += 1'000'000'000; --secs; }
  Split s;
  std::time_t tt = static_cast<std::time_t>(secs);
  gmtime_r(&tt, &s.tm);
  s.nanos = frac;
  return s;
}

std::string format_tm(const std::tm& tm, const char* fmt) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string rfc3339(SystemTime t) {
  Split s = split(t);
  std::string out = format_tm(s.tm, "%Y-%m-%dT%H:%M:%S");
  if (s.nanos != 0) {
    char buf[24];
    if (s.nanos % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", s.nanos / 1'000'000);
    else if (s.nanos % 1'000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", s.nanos / 1'000);
    else std::snprintf(buf, sizeof buf, ".%09lld", s.nanos);
    out += buf;
  }
  return out + "+00:00";
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

std::string utc_date(SystemTime t) { return format_tm(split(t).tm, "%Y-%m-%d"); }

std::string utc_seconds_z(SystemTime t) { return format_tm(split(t).tm, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace util
