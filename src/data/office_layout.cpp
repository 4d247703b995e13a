/*
 * Keeps one text file under the data directory and offers saving, loading and removing it as
 * commands. The three operations derive the same path from the data directory and hold no state
 * between calls. The command handlers take that directory from the application state and turn
 * failures into error texts.
 */
#include "data/office_layout.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

// The trailing return is reached only by a value outside the enum.
std::string OfficeLayoutError::text() const {
  switch (kind_) {
    case Kind::ReadFailed: return "Failed to read office layout: " + cause_;
    case Kind::WriteFailed: return "Failed to write office layout: " + cause_;
    case Kind::DeleteFailed: return "Failed to delete office layout: " + cause_;
  }
  return "";
}

namespace office_layout {
namespace {

namespace fs = std::filesystem;

fs::path layout_path(const fs::path& data_dir) { return data_dir / "office" / "custom.json"; }

// Present means its metadata can be read, through a symbolic link.
bool is_present(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

util::Result<std::optional<std::string>, OfficeLayoutError> load_layout(const fs::path& data_dir) {
  auto path = layout_path(data_dir);
  // Absence is settled before reading, so it answers none, while a file that is there but cannot
  // be read is an error. A dangling symbolic link counts as absent.
  if (!is_present(path)) return std::optional<std::string>();
  auto text = util::read_text_file(path);
  if (!text) return util::Err(OfficeLayoutError::read_failed(std::move(text).error()));
  return std::optional<std::string>(std::move(*text));
}

// Through a sibling and a rename: a host cut off mid-write, or a full disk, leaves the last layout whole.
util::Result<void, OfficeLayoutError> save_layout(const fs::path& data_dir, std::string_view layout) {
  auto path = layout_path(data_dir);
  // The sibling lies in the same directory, so the rename stays within one file system. Its name
  // is one that `directory::is_leftover` knows, so start-up removes it after a save cut short.
  if (auto w = util::replace_file(path, path.parent_path() / "custom.tmp", layout); !w)
    return util::Err(OfficeLayoutError::write_failed(util::replace_failure(path, w.error())));
  return util::Ok{};
}

util::Result<void, OfficeLayoutError> reset_layout(const fs::path& data_dir) {
  auto path = layout_path(data_dir);
  if (!is_present(path)) return util::Ok{};
  // Removes the entry itself: if the path is a symbolic link, the link goes and its target stays.
  if (::unlink(path.c_str()) != 0) return util::Err(OfficeLayoutError::delete_failed(util::os_error(errno)));
  return util::Ok{};
}

void register_commands(lib::CommandTable& table) {
  using lib::Args;
  using lib::CommandResult;
  table.add_sync("save_office_layout", [](Args& args, App& app) -> CommandResult {
    std::string layout = args.text("layout");
    // A missing or malformed argument is answered here, before the stored layout is touched.
    if (args.failure()) return util::Err(*args.failure());
    if (auto r = save_layout(app.state().data_dir, layout); !r) return util::Err(r.error().text());
    return util::OrderedJson(nullptr);
  });
  table.add_sync("load_office_layout", [](Args&, App& app) -> CommandResult {
    auto r = load_layout(app.state().data_dir);
    if (!r) return util::Err(r.error().text());
    // An absent file answers null and a saved one answers a string, so an empty saved layout ("")
    // stays distinct from none.
    if (!*r) return util::OrderedJson(nullptr);
    return util::OrderedJson(std::move(**r));
  });
  table.add_sync("reset_office_layout", [](Args&, App& app) -> CommandResult {
    if (auto r = reset_layout(app.state().data_dir); !r) return util::Err(r.error().text());
    return util::OrderedJson(nullptr);
  });
}

}  // namespace office_layout
