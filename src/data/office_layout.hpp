#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace lib { class CommandTable; }

// The error of the office layout file. `text()` is what a layout command answers.
class OfficeLayoutError {
 public:
  enum class Kind { ReadFailed, WriteFailed, DeleteFailed };
  // `cause` is the text of the operating-system error (or of the UTF-8 failure) that stopped the operation.
  static OfficeLayoutError read_failed(std::string cause) { return {Kind::ReadFailed, std::move(cause)}; }
  static OfficeLayoutError write_failed(std::string cause) { return {Kind::WriteFailed, std::move(cause)}; }
  static OfficeLayoutError delete_failed(std::string cause) { return {Kind::DeleteFailed, std::move(cause)}; }
  Kind kind() const { return kind_; }
  // "Failed to read office layout: {}", "Failed to write office layout: {}" or "Failed to delete office layout: {}".
  std::string text() const;

 private:
  OfficeLayoutError(Kind k, std::string cause) : kind_(k), cause_(std::move(cause)) {}
  Kind kind_;
  std::string cause_;
};

// The layout that the interface's editor drew, kept as opaque text in `office/custom.json` of the data directory.
// The host never parses it. These take no lock; any thread may call them.
namespace office_layout {

// The file's text exactly as saved, or none when the file is absent (its metadata cannot be read).
util::Result<std::optional<std::string>, OfficeLayoutError> load_layout(const std::filesystem::path& data_dir);

// Writes `layout` as the whole file, in place. The `office` directory is not created here: start-up made it.
util::Result<void, OfficeLayoutError> save_layout(const std::filesystem::path& data_dir, std::string_view layout);

// Removes the file; an absent file is no error.
util::Result<void, OfficeLayoutError> reset_layout(const std::filesystem::path& data_dir);

// `save_office_layout`, `load_office_layout`, `reset_office_layout`.
void register_commands(lib::CommandTable& table);

}  // namespace office_layout
