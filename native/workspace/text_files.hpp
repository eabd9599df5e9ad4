// Whole text files between disk and the interface.
// Editor read, first failing step answers: media extension (before any disk
// access), metadata, not a regular file, over 2 MiB, open, read, grew past
// the limit, a binary byte (0, or below 32 but not 9, 10, 12, 13) in the
// first 8,192 bytes; invalid UTF-8 is replaced, never refused.
// UTF-8 read and write: an absolute path without ".." components allowed by
// the file-system scope; the read refuses invalid UTF-8 and files over
// 256 MiB (the page could not hold one anyway); the write replaces
// the whole file through a temporary file in the same folder, so a crash
// never leaves a truncated file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace tovrane::workspace {

inline constexpr std::size_t editor_size_limit = 2'097'152;
inline constexpr std::size_t utf8_text_limit = 256 << 20;
inline constexpr std::size_t binary_sniff_length = 8'192;

// The desktop shell's file-system scope as the text commands see it: a
// question start-up answers with the shell's own scope, whose generated
// configuration allows every path.
class FileSystemScope {
 public:
  using Check = std::function<bool(std::string_view path)>;
  explicit FileSystemScope(Check check) : check_(std::move(check)) {}
  static FileSystemScope allow_everything();
  bool allows(std::string_view path) const { return check_(path); }

 private:
  Check check_;
};

bool is_media_extension(std::string_view extension);
bool looks_binary(std::string_view head);

// The bodies take the path as received; they normalise it themselves.
Result<std::string> read_editor_text(const std::string& path);
Result<void> check_text_file_scope(const std::string& normalised_path, const FileSystemScope& scope);
Result<std::string> read_utf8_text(const std::string& path, const FileSystemScope& scope);
// A new file gets new_file_mode (replace_file_contents's rule).
Result<void> write_utf8_text(const std::string& path, std::string_view contents, const FileSystemScope& scope,
                             unsigned new_file_mode = 0666);

}  // namespace tovrane::workspace
