// IgnoreStack: which ignore files apply to the entries of one folder, and
// their precedence, as git and common search tools apply them. From the
// strongest:
// 1. ".ignore" files, the deepest folder first, in every folder (inside a
//    git repository or not);
// 2. ".gitignore" files, the deepest folder first, up to the root of the
//    repository the folder belongs to (a folder holding ".git" starts a
//    repository of its own);
// 3. that repository's ".git/info/exclude";
// 4. git's global excludes file (see git_global_excludes.hpp).
// Within one file the last matching pattern decides; the first source with
// a matching pattern decides, be it an exclusion or a re-inclusion.
// Sources 2-4 count only inside a git repository (".git" at or above the
// folder) unless `require_git` is off. Folders above the walk root add their
// ".ignore" files, and their ".gitignore" files up to the repository root,
// when `parents` is on; the repository's exclude file applies either way.
// Patterns of a file match paths relative to the folder holding it; those of
// the exclude and global files match paths relative to the repository root
// (the walk root outside a repository). Every source can be switched off.
// A stack is immutable once made and can be shared between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ignore_rules.hpp"

namespace tovrane::platform {

struct IgnoreOptions {
  bool ignore_files = true;  // ".ignore"
  bool git_ignore = true;    // ".gitignore"
  bool git_global = true;
  bool git_exclude = true;
  bool require_git = true;
  bool parents = true;

  bool any() const { return ignore_files || git_ignore || git_global || git_exclude; }
  bool any_git() const { return git_ignore || git_global || git_exclude; }
};

// Which ignore-related names a folder listing contained.
struct FolderIgnoreNames {
  bool dot_ignore = false;
  bool git_ignore = false;
  bool git = false;  // ".git", folder or file
};

// An ignore file that exists but could not be read.
struct IgnoreFileError {
  std::string path;
  int code = 0;  // errno
};

class IgnoreStack {
 public:
  // Reads the global excludes file; null when there is none or when it
  // cannot be read (then `errors` says why).
  static std::shared_ptr<const IgnoreRules> load_global(std::vector<IgnoreFileError>& errors);

  // The stack in force for the children of a walk root given as the walker
  // was given it; loads folders above it as the options say.
  static IgnoreStack for_root(std::string_view walked_root, const IgnoreOptions& options,
                              std::shared_ptr<const IgnoreRules> global, std::vector<IgnoreFileError>& errors);

  // The stack for the children of `walked_folder` (open as `folder`), whose
  // listing held `names`; the folder's own files are read from `folder`.
  IgnoreStack enter_folder(std::string_view walked_folder, int folder, const FolderIgnoreNames& names,
                           std::vector<IgnoreFileError>& errors) const;

  // Whether an entry below this stack's folder is ignored. `walked_path` is
  // the path as the walker built it; `scratch` is reused between calls.
  bool is_ignored(std::string_view walked_path, std::string_view name, bool is_directory, std::string& scratch) const;

  bool active() const { return root_ != nullptr; }

 private:
  struct Level;
  struct Root;

  std::string_view relative_to(const Level& level, std::string_view walked_path, std::string& scratch) const;
  bool git_applies() const;

  std::shared_ptr<const Root> root_;
  std::shared_ptr<const Level> deepest_;
};

}  // namespace tovrane::platform
