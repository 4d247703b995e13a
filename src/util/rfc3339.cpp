/*
 * Converts between clock instants and their UTC text forms. All the formatters go through split,
 * which separates whole seconds from a non-negative fraction, and format_tm, which prints the
 * calendar part. parse_rfc3339 goes the other way, moving one cursor over the text and checking
 * calendar and clock ranges only after the whole text has matched.
 */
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
  // Division truncates toward zero, so earlier instants need flooring: -0.25 s gives 0 and
  // -250'000'000, corrected to second -1 and 750'000'000, that is 23:59:59.75 on 1969-12-31.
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
    // Zero padding keeps the place value: 5'000'000 ns prints as ".005" and 1'000 ns as ".000001".
    if (s.nanos % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", s.nanos / 1'000'000);
    else if (s.nanos % 1'000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", s.nanos / 1'000);
    else std::snprintf(buf, sizeof buf, ".%09lld", s.nanos);
    out += buf;
  }
  return out + "+00:00";
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  size_t at = 0;
  // Exactly `width` digits at `at`, or -1.
  auto digits = [&](size_t width) -> long long {
    if (at + width > text.size()) return -1;
    long long v = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
    at += width;
    return v;
  };
  // The cursor moves even on a mismatch, so callers must give up when this fails.
  auto sep = [&](char c) { return at < text.size() && text[at++] == c; };
  long long y = digits(4);
  if (y < 0 || !sep('-')) return std::nullopt;
  long long mo = digits(2);
  if (mo < 0 || !sep('-')) return std::nullopt;
  long long d = digits(2);
  if (d < 0 || !sep('T')) return std::nullopt;
  long long h = digits(2);
  if (h < 0 || !sep(':')) return std::nullopt;
  long long mi = digits(2);
  if (mi < 0 || !sep(':')) return std::nullopt;
  long long s = digits(2);
  if (s < 0) return std::nullopt;
  long long nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t first = at;
    // A tenth digit is left unread and then fails the zone check below.
    while (at < text.size() && at - first < 9 && text[at] >= '0' && text[at] <= '9')
      nanos = nanos * 10 + (text[at++] - '0');
    if (at == first) return std::nullopt;
    // Scales to nanoseconds: ".5" reads as 5 and is multiplied by ten 8 times, giving 500'000'000.
    for (size_t n = at - first; n < 9; ++n) nanos *= 10;
  }
  long long offset_minutes = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at++] == '-' ? -1 : 1;
    long long oh = digits(2);
    if (oh < 0 || !sep(':')) return std::nullopt;
    long long om = digits(2);
    if (om < 0 || oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together, so "-00:30" gives -30.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day ymd{year(static_cast<int>(y)), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() rejects dates such as February 30. Second 60 is accepted for leap seconds and rolls into
  // the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Local time minus offset is UTC: 01:00 at "+02:30" becomes 60 - 150 = -90 minutes, or 22:30 the
  // day before.
  auto t = sys_days(ymd) + hours(h) + minutes(mi - offset_minutes) + seconds(s) + nanoseconds(nanos);
  return time_point_cast<SystemTime::duration>(t);
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

std::string utc_date(SystemTime t) { return format_tm(split(t).tm, "%Y-%m-%d"); }

std::string utc_seconds_z(SystemTime t) { return format_tm(split(t).tm, "%Y-%m-%dT%H:%M:%SZ"); }

}  // namespace util
