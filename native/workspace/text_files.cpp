// Text reads and writes; rules in text_files.hpp.
#include "workspace/text_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace tovrane::workspace {

namespace {

using platform::os_error_text;

constexpr std::string_view traversal_text = "Text file operations require an absolute path without parent traversal.";

// Folds only A to Z: 'M' (77) becomes 77 - 65 + 97 = 109, 'm'. Bytes of 128 and over pass through
// unchanged, so UTF-8 sequences stay whole.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

}  // namespace

// The predicate ignores its argument, but check_text_file_scope still refuses relative paths and
// ".." before it asks the scope.
FileSystemScope FileSystemScope::allow_everything() {
  return FileSystemScope([](std::string_view) { return true; });
}

// Expects the extension without its dot and compares it whole, so "MP4" matches and "mp42" does
// not. Keep the array size equal to the entries: spare slots would be empty views, and an empty
// extension would then count as media.
bool is_media_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 24> media = {
      "mp4", "m4v", "mov", "avi", "mkv", "wmv", "flv",  "mpg",  "3gp",  "ogv",  "mp3",  "m4a",
      "aac", "wav", "ogg", "aif", "wma", "mid", "webm", "mpeg", "flac", "opus", "aiff", "midi"};
  std::string lowered = ascii_lower(extension);
  return std::find(media.begin(), media.end(), lowered) != media.end();
}

// substr cuts at the end of a shorter head, so empty input answers false. The unsigned type
// matters: as signed chars, bytes of 128 and over would be negative and pass for control bytes.
// Byte 127 is let through.
bool looks_binary(std::string_view head) {
  for (unsigned char byte : head.substr(0, binary_sniff_length))
    if (byte < 32 && byte != 9 && byte != 10 && byte != 12 && byte != 13) return true;
  return false;
}

Result<std::string> read_editor_text(const std::string& received) {
  std::string path = platform::strip_verbatim_prefix(received);
  auto components = platform::path_components(path);
  std::string_view name = components.empty() ? std::string_view() : components.back();
  if (auto extension = platform::name_extension(name); extension && is_media_extension(*extension))
    return make_error("Media files cannot be opened as text. Use the external player action instead.");

  struct stat status;
  // stat follows links, so a link is judged by its target and a dangling one fails here.
  if (::stat(path.c_str(), &status) != 0) return make_error("Unable to inspect file: " + os_error_text(errno));
  constexpr std::string_view only_regular = "Only regular files can be opened in the text editor.";
  if (!S_ISREG(status.st_mode)) return make_error(std::string(only_regular));
  constexpr std::string_view too_large = "This file is too large for the text editor (2 MB limit).";
  // Exactly 2,097,152 bytes passes; one more is refused.
  if (static_cast<std::size_t>(status.st_size) > editor_size_limit) return make_error(std::string(too_large));

  // The read itself refuses a file that grew since the look above.
  platform::FileRead read = platform::read_file(path, editor_size_limit);
  // The path may name something else since the stat, so kind and size are judged again with the
  // same texts.
  if (read.not_regular_file) return make_error(std::string(only_regular));
  if (read.too_large) return make_error(std::string(too_large));
  if (read.failed_to_open) return make_error("Unable to open file: " + os_error_text(read.error));
  if (!read.ok()) return make_error("Unable to read file: " + os_error_text(read.error));
  if (looks_binary(read.bytes)) return make_error("This appears to be a binary file and cannot be opened as text.");
  // A member is not moved implicitly on return; without std::move up to 2 MiB would be copied.
  if (text::is_valid_utf8(read.bytes)) return std::move(read.bytes);
  return text::lossy_utf8(read.bytes);
}

Result<void> check_text_file_scope(const std::string& path, const FileSystemScope& scope) {
  // The empty test must come first, since front() on an empty string is undefined.
  if (path.empty() || path.front() != '/') return make_error(std::string(traversal_text));
  // Compares whole components, so "/a..b" passes. It runs before the scope is asked because a
  // prefix rule could not judge "/home/me/x/../secret/a" correctly.
  for (std::string_view component : platform::path_components(path))
    if (component == "..") return make_error(std::string(traversal_text));
  if (!scope.allows(path)) return make_error("Text file path is outside the configured filesystem scope: " + path);
  return {};
}

Result<std::string> read_utf8_text(const std::string& received, const FileSystemScope& scope) {
  std::string path = platform::strip_verbatim_prefix(received);
  // The prefix has to be gone by now: a path still starting with a backslash would be refused as
  // not absolute.
  TRY_VOID(check_text_file_scope(path, scope));
  platform::FileRead read = platform::read_file(path, utf8_text_limit);
  if (read.not_regular_file) return make_error("Unable to read " + path + ": Only regular files can be read.");
  if (!read.ok()) return make_error("Unable to read " + path + ": " + os_error_text(read.error));
  if (!text::is_valid_utf8(read.bytes))
    return make_error("Unable to read " + path + ": stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

Result<void> write_utf8_text(const std::string& received, std::string_view contents, const FileSystemScope& scope,
                             unsigned new_file_mode) {
  std::string path = platform::strip_verbatim_prefix(received);
  TRY_VOID(check_text_file_scope(path, scope));
  // The error_code converts to true only when it holds an error, so success falls through to the
  // empty result.
  if (std::error_code error = platform::replace_file_contents(path, contents, new_file_mode))
    return make_error("Unable to write " + path + ": " + os_error_text(error));
  return {};
}

}  // namespace tovrane::workspace
