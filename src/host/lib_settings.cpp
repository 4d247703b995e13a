/*
 * Stores the default model and the onboarding flag in `config.toml` and exposes them as four
 * synchronous commands. The file is handled as plain text, not parsed as TOML, so content these
 * functions do not recognise is carried along. Both savers follow one path: read the whole file,
 * edit the text in memory, then replace the file through `write_settings`. The loaders look for
 * the same literal spellings that the savers write, so the two sides must change together.
 */
#include "host/lib_settings.hpp"

#include <sys/stat.h>

#include <vector>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace lib {
namespace settings {
namespace {

namespace fs = std::filesystem;

fs::path settings_path(const fs::path& data_dir) { return data_dir / "config.toml"; }

// None when the file is absent (its metadata cannot be read), else its text or the read failure's text.
util::Result<std::optional<std::string>, std::string> read_settings(const fs::path& data_dir) {
  auto path = settings_path(data_dir);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  auto text = util::read_text_file(path);
  if (!text) return util::Err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// The editors start from empty text when the file is absent or unreadable, and then replace all of it.
std::string read_settings_or_empty(const fs::path& data_dir) {
  auto text = read_settings(data_dir);
  return text && *text ? std::move(**text) : std::string();
}

// Through a sibling and a rename, not rewritten in place: a host cut off mid-write, or a full disk, must not leave
// the user's settings truncated.
util::Result<void, std::string> write_settings(const fs::path& data_dir, std::string_view text) {
  const auto path = settings_path(data_dir);
  if (auto w = util::replace_file(path, data_dir / "config.tmp", text); !w)
    return util::Err(util::replace_failure(path, w.error()));
  return util::Ok{};
}

// The lines of `text`: each ends at a line feed, a carriage return right before it belonging to the ending; a last
// line without a line feed still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Text ending in a line feed
  // yields no extra empty line, and empty text yields no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // For "a\r\nb\r" the lines are "a" and "b\r": the last carriage return has no line feed after
    // it and stays.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

// This is the set of code points with the Unicode White_Space property; the zero-width space
// U+200B is not among them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `s[i]` and its length. REQUIRES: `s` is valid UTF-8.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The lead byte alone decides the length, and no bounds are checked. Example: C2 A0 gives (0x02
  // << 6) | 0x20 = 0xA0, the no-break space, with length 2.
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c < 0xE0) return {char32_t(c & 0x1F) << 6 | (b(1) & 0x3F), 2};
  if (c < 0xF0) return {char32_t(c & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
  return {char32_t(c & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F), 4};
}

// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = decode_at(s, 0);
    if (!is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character. For a
    // final E3 80 80 it moves two bytes back to E3, decodes U+3000 and removes all three bytes.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_space(decode_at(s, start).first)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Removes every double quote at both ends, not one matching pair, so a value of two quotes alone
// becomes empty.
std::string strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return std::string(s);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. `complete_onboarding` replaces `[app]` with text
  // that itself begins with `[app]`, so resuming at `at` would find it again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Matched exactly, with one space on each side of the equals sign; `save_default_model` builds its
// lines from the same constants.
constexpr std::string_view kProviderPrefix = "provider = ";
constexpr std::string_view kNamePrefix = "name = ";
constexpr std::string_view kFlagDone = "onboarding_complete = true";

}  // namespace

util::Result<std::optional<std::pair<std::string, std::string>>, std::string> load_default_model(
    const fs::path& data_dir) {
  using Model = std::optional<std::pair<std::string, std::string>>;
  auto text = read_settings(data_dir);
  if (!text) return util::Err(std::move(text).error());
  if (!*text) return Model();
  // Lines before the `[model]` header are skipped, so a `name = ` line in an earlier section is
  // not taken for the model's.
  bool in_model_section = false;
  std::optional<std::string> provider, name;
  for (std::string_view raw : split_lines(**text)) {
    std::string_view line = trim(raw);
    if (line == "[model]") {
      in_model_section = true;
      continue;
    }
    if (!in_model_section || line.empty()) continue;
    if (line.starts_with('[')) break;  // only the first model section counts
    if (line.starts_with(kProviderPrefix)) provider = strip_quotes(line.substr(kProviderPrefix.size()));
    else if (line.starts_with(kNamePrefix)) name = strip_quotes(line.substr(kNamePrefix.size()));
  }
  // Half a setting counts as none: with just one of the two lines present the caller gets an empty
  // value, not an error.
  if (!provider || !name) return Model();
  return Model(std::pair(std::move(*provider), std::move(*name)));
}

// Leaves out every `[model]` section, from its header to the next line starting with `[`, and
// writes a single new one at the end. Other lines keep their order and indentation, but each now
// ends in a plain line feed.
util::Result<void, std::string> save_default_model(const fs::path& data_dir, std::string_view provider,
                                                   std::string_view model) {
  std::string text = read_settings_or_empty(data_dir);
  std::vector<std::string_view> kept;
  bool in_model_section = false;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim(raw);
    if (line == "[model]") {
      in_model_section = true;
    } else if (in_model_section && line.starts_with('[')) {
      in_model_section = false;
      // This header opens another section, so it is kept along with the lines that follow it.
      kept.push_back(raw);
    } else if (!in_model_section) {
      kept.push_back(raw);
    }
  }
  while (!kept.empty() && trim(kept.back()).empty()) kept.pop_back();
  std::string out;
  for (std::string_view line : kept) out.append(line).append("\n");
  // Trailing blank lines were dropped above, so exactly one separates the sections and repeated
  // saves do not add more. With nothing kept, the file starts directly at `[model]`.
  if (!kept.empty()) out.append("\n");
  out.append("[model]\n");
  out.append(kProviderPrefix).append("\"").append(provider).append("\"\n");
  out.append(kNamePrefix).append("\"").append(model).append("\"\n");
  return write_settings(data_dir, out);
}

bool is_onboarding_complete(const fs::path& data_dir) {
  auto text = read_settings(data_dir);
  // An absent or unreadable file counts as not complete; the read error is not passed on.
  return text && *text && (*text)->find(kFlagDone) != std::string::npos;
}

util::Result<void, std::string> complete_onboarding(const fs::path& data_dir) {
  std::string text = read_settings_or_empty(data_dir);
  // With an `[app]` section, an existing false flag is turned to true, or a missing flag is
  // inserted right below the header. If the flag is already true nothing matches and the text is
  // written back as it was.
  if (text.find("[app]") != std::string::npos) {
    if (text.find("onboarding_complete") != std::string::npos)
      replace_all(text, "onboarding_complete = false", kFlagDone);
    else
      replace_all(text, "[app]", "[app]\nonboarding_complete = true");
  } else {
    // The leading line feed keeps the header off a last line that has no ending of its own.
    text.append("\n[app]\nonboarding_complete = true\n");
  }
  return write_settings(data_dir, text);
}

}  // namespace settings

void register_settings_commands(CommandTable& table) {
  // Captured by value in the handlers below, since they outlive this function's locals.
  auto null_or_error = [](util::Result<void, std::string> r) -> CommandResult {
    if (!r) return util::Err(std::move(r).error());
    return util::OrderedJson(nullptr);
  };
  table.add_sync("save_default_model", [null_or_error](Args& args, App& app) -> CommandResult {
    std::string provider = args.text("provider");
    std::string model = args.text("model");
    // Must come before the save: a refused argument was read as an empty string, which would
    // otherwise be written to the file.
    if (args.failure()) return util::Err(*args.failure());
    return null_or_error(settings::save_default_model(app.state().data_dir, provider, model));
  });
  table.add_sync("load_default_model", [](Args&, App& app) -> CommandResult {
    auto r = settings::load_default_model(app.state().data_dir);
    if (!r) return util::Err(std::move(r).error());
    // Null tells the caller that no model is set; otherwise the answer is a two-element array,
    // provider first.
    if (!*r) return util::OrderedJson(nullptr);
    return util::OrderedJson::array({(*r)->first, (*r)->second});
  });
  table.add_sync("is_onboarding_complete", [](Args&, App& app) -> CommandResult {
    return util::OrderedJson(settings::is_onboarding_complete(app.state().data_dir));
  });
  table.add_sync("complete_onboarding", [null_or_error](Args&, App& app) -> CommandResult {
    return null_or_error(settings::complete_onboarding(app.state().data_dir));
  });
}

}  // namespace lib
