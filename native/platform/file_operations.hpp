// File operations the workspace needs beyond std::filesystem:
// - rename_no_replace: a rename that never replaces an existing item
//   (renameat2 RENAME_NOREPLACE; where the file system refuses that flag, a
//   hard link plus unlink for non-folders, and a last look before a plain
//   rename for folders);
// - replace_file_contents: a whole-file write through a temporary file in
//   the same folder renamed over the target, so a crash leaves either the old
//   or the new contents, never a truncated file; the target keeps its mode.
//   The temporary is ".{name}.tmp-{pid}-{10 of a-z0-9}", the name cut to
//   keep it within 255 bytes; what a killed writer
//   left is removed by the first write of a later run into that folder, or
//   by remove_leftover_temporaries at start-up;
// - open_with_default_application: starts xdg-open (or gio open) directly
//   with the path as one argument, never through a shell, and does not wait.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrane::platform {

// An existing item at target (a dangling link included) gives EEXIST.
std::error_code rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target);
// What rename_no_replace does where the file system refuses the flag.
std::error_code rename_no_replace_without_flag(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

// A link at target is written through: its final target gets the contents.
// A target that exists but is not writable is refused with EACCES, as an
// in-place write would be. The temporary file is never readable by more
// than its target is. A new file gets new_file_mode: 0666 follows the
// umask as any new file does; any other mode is given exactly.
std::error_code replace_file_contents(const std::filesystem::path& target, std::string_view contents,
                                      unsigned new_file_mode = 0666);

// Removes the temporaries replace_file_contents left in folder when its
// process was killed: names of exactly that pattern, regular files of this
// user, whose writing process no longer runs here and that nobody has
// touched for some minutes (the folder may be shared with another machine's
// writer). Nothing else is touched.
void remove_leftover_temporaries(const std::filesystem::path& folder);

// What the application keeps for itself (settings, state, logs; secrets
// will live there too) is readable by its user only, whatever the umask.
inline constexpr unsigned private_file_mode = 0600;
inline constexpr unsigned private_folder_mode = 0700;

// Makes folder (missing parents no wider than it) and gives it exactly
// private_folder_mode, an existing one too. A link or a non-folder there is
// refused with ENOTDIR.
std::error_code make_private_folder(const std::filesystem::path& folder);
// make_private_folder, then what is already inside is narrowed to its
// user: folders to private_folder_mode, files to their user's bits alone (a
// 0644 file becomes 0600). Links are neither followed nor changed. The first
// error is answered; the rest is still narrowed.
std::error_code make_private_tree(const std::filesystem::path& folder);

// Whether path names folder or something inside it, by text (both made
// absolute and normalised first).
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A relative path is made absolute first so that neither opener can read it
// as an option or a URL.
std::error_code open_with_default_application(const std::filesystem::path& path);

}  // namespace tovrane::platform
