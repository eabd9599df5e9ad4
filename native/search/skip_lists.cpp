/*
 * Decides by name alone which files and folders a search leaves out, matching against four fixed
 * lists with exact text comparison. Two of the checks accept a whole path and cut it to its last
 * component first; the two walk checks take a bare entry name as it stands. Extensions are lowered
 * before the lookup, so both extension lists must hold lower-case text without a dot. The lists
 * are constant and the checks keep no state of their own, so the order of calls does not matter.
 */
#include "search/skip_lists.hpp"

#include <algorithm>
#include <string>

#include "platform/path_text.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace tovrane::search {

// Case counts here: "build" is listed, and "Build" does not match it. The length is part of the
// type, so a new entry changes the 23 here and in the header.
const std::array<std::string_view, 23> ignored_entry_names = {
    ".git",  ".DS_Store", "out",         "dist",      "build",       "target",         "coverage",         ".next",
    ".expo", ".turbo",    ".cache",      ".gradle",   "DerivedData", "node_modules",   "vendor",           "Pods",
    "venv",  ".venv",     "__pycache__", "yarn.lock", "bun.lockb",   "pnpm-lock.yaml", "package-lock.json"};

// An entry longer than five letters would still be found, through the full lower-casing path of
// is_binary_extension.
const std::array<std::string_view, 31> binary_extensions = {
    "png",  "jpg",   "jpeg", "gif", "ico", "bmp",   "webp", "avif",  "icns", "pdf", "zip",
    "gz",   "7z",    "tar",  "rar", "dmg", "mp3",   "mp4",  "mov",   "webm", "ttf", "otf",
    "woff", "woff2", "exe",  "dll", "so",  "dylib", "jar",  "class", "wasm"};

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The last normal component: none for "", "/", "." or ".." endings.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "src/build//" has lost its slashes by now and gives "build"; "/" keeps its one character above
  // and gives an empty name.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// Text after the last "."; empty when the only "." leads the name.
std::string_view extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz", ".gitignore" gives nothing, and "name." gives an empty text, which
  // callers take as no extension.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Repeats the shared names instead of referring to ignored_entry_names, so a name added there does
// not reach the walk by itself.
const std::array<std::string_view, 26> walk_skipped_names = {".git",
                                                             "node_modules",
                                                             "dist",
                                                             "build",
                                                             "out",
                                                             "target",
                                                             "vendor",
                                                             "coverage",
                                                             "Pods",
                                                             "venv",
                                                             ".venv",
                                                             ".next",
                                                             ".nuxt",
                                                             ".expo",
                                                             ".turbo",
                                                             ".cache",
                                                             ".gradle",
                                                             ".svelte-kit",
                                                             "DerivedData",
                                                             "__pycache__",
                                                             ".DS_Store",
                                                             "yarn.lock",
                                                             "bun.lockb",
                                                             "Cargo.lock",
                                                             "pnpm-lock.yaml",
                                                             "package-lock.json"};

// Not a superset of binary_extensions: "avif", "tar" and "dmg" are listed only there. An entry
// over six letters would not be found, because is_walk_unread_extension turns such extensions away
// by length first.
const std::array<std::string_view, 48> walk_unread_extensions = {
    "a",    "o",    "gz",   "xz",   "7z",   "so",   "db",   "png",   "jpg",   "gif",   "ico",   "bmp",
    "psd",  "pdf",  "zip",  "tgz",  "bz2",  "rar",  "jar",  "war",   "ttf",   "otf",   "eot",   "mp3",
    "mp4",  "mov",  "avi",  "wav",  "ogg",  "exe",  "dll",  "bin",   "dat",   "pyc",   "jpeg",  "webp",
    "icns", "tiff", "woff", "webm", "flac", "wasm", "node", "woff2", "dylib", "class", "lockb", "sqlite"};

// Judges the last component only: "src/node_modules/" is ignored, while "node_modules/pkg" is not.
bool is_ignored_entry_name(std::string_view path) {
  std::string_view name = last_component(path);
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  return contains(ignored_entry_names, name);
}

bool is_binary_extension(std::string_view path) {
  std::string_view extension = extension_of(last_component(path));
  if (extension.empty()) return false;
  // Runs for every file of a walk: a short ASCII extension is lowered here,
  // anything else takes full lower-casing (which can shorten a text).
  char lowered[5];
  // Starting as false for a longer extension keeps the loop from writing past the five bytes of
  // `lowered`.
  bool ascii = extension.size() <= sizeof lowered;
  for (std::size_t index = 0; ascii && index < extension.size(); ++index) {
    const char c = extension[index];
    ascii = static_cast<unsigned char>(c) < 0x80;
    lowered[index] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The UTF-8 test comes first, so lower_case is handed valid text only.
  if (!ascii) return text::is_valid_utf8(extension) && contains(binary_extensions, text::lower_case(extension));
  // The length is passed along because `lowered` has no terminating zero.
  return contains(binary_extensions, std::string_view(lowered, extension.size()));
}

// Expects an entry name without folders: "src/build" would not match "build".
bool is_walk_skipped_name(std::string_view name) { return contains(walk_skipped_names, name); }

bool is_walk_unread_extension(std::string_view name) {
  // Nothing cuts off folders here, so a path such as "a.b/c" would give "b/c" as its extension.
  std::string_view extension = extension_of(name);
  // The longest listed extension has six letters.
  if (extension.empty() || extension.size() > 6) return false;
  std::string lowered(extension);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return contains(walk_unread_extensions, lowered);
}

}  // namespace tovrane::search
