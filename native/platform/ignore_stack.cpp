// Building ignore stacks folder by folder and answering "is this ignored".
// Only folders that hold an ignore file or a repository get a level of their
// own; every other folder shares its parent's stack, so a deep tree without
// ignore files costs nothing per folder.
#include "platform/ignore_stack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_descriptor.hpp"
#include "platform/file_reading.hpp"
#include "platform/git_global_excludes.hpp"

namespace tovrane::platform {

// Settings shared by each stack derived from one walk. A stack without a Root has ignore handling
// switched off: is_ignored answers false and enter_folder returns the stack as it is.
struct IgnoreStack::Root {
  IgnoreOptions options;
  std::shared_ptr<const IgnoreRules> global;
  std::size_t walked_prefix_length = 0;  // entries below the root start their relative part here
};

// One link in a chain that runs from the deepest folder up to the topmost. Levels are read-only
// once linked, so sibling folders can share the same parents, and the shared pointers keep those
// parents alive.
struct IgnoreStack::Level {
  std::shared_ptr<const Level> parent;
  IgnoreRules dot_ignore;
  IgnoreRules git_ignore;
  IgnoreRules git_exclude;
  bool is_repository = false;
  // Only the deepest level's value is consulted, through git_applies(), and it then holds for the
  // whole lookup.
  bool git_applies = false;
  // Paths relative to this folder: below the walk root, the walked path
  // without its first `walked_prefix_length` bytes; above it, the root's
  // path relative to this folder, "/", the path relative to the root.
  bool above_root = false;
  std::size_t walked_prefix_length = 0;
  std::string above_root_prefix;

  bool holds_rules() const { return !dot_ignore.empty() || !git_ignore.empty() || !git_exclude.empty(); }
};

namespace {

// `found` is kept apart from `text` because an empty file is still a file that was read.
struct FileText {
  bool found = false;
  std::string text;
};

// git itself passes over pattern files larger than this.
constexpr std::size_t ignore_file_limit = 100 << 20;

// Reads a regular file relative to `folder`. A missing file, a folder in its
// place or (when links are refused) a link gives nothing, quietly.
FileText read_file_at(int folder, const std::string& name, bool follow_links, std::string_view shown_path,
                      std::vector<IgnoreFileError>& errors) {
  // The file type is only checked after opening, so O_NONBLOCK is needed: opening a named pipe for
  // reading would otherwise wait for a writer. O_NOFOLLOW refuses a link in the last path
  // component only.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  FileDescriptor file(::openat(folder, name.c_str(), flags));
  if (file.get() < 0) {
    const int code = errno;
    // ELOOP is how open reports a link refused by O_NOFOLLOW, so it counts as "nothing here", not
    // as an error.
    if (code != ENOENT && code != ENOTDIR && code != ELOOP) errors.push_back({std::string(shown_path), code});
    return {};
  }
  struct stat status {};
  // Asking the open descriptor instead of the path ensures that type and size belong to the very
  // file read below.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  FileText result;
  if (const std::error_code error =
          read_open_file(file.get(), result.text, ignore_file_limit, static_cast<std::size_t>(status.st_size))) {
    errors.push_back({std::string(shown_path), error.value()});
    return {};
  }
  result.found = true;
  return result;
}

std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Keeps the first line without its trailing spaces and tabs; leading ones stay. With no line
// break, `end` is npos and substr keeps the whole text.
std::string trimmed_line(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  text = text.substr(0, end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The repository's info/exclude, relative to the folder holding ".git":
// ".git/info/exclude", or for a ".git" file ("gitdir: ..." of worktrees and
// submodules) the exclude file of the common git folder it points to.
IgnoreRules read_git_exclude(int folder, std::string_view shown_folder, std::vector<IgnoreFileError>& errors) {
  struct stat status {};
  // Flag 0 follows links, so a ".git" link to a folder takes the plain folder route.
  if (::fstatat(folder, ".git", &status, 0) != 0) return {};
  std::string git_directory = ".git";
  if (!S_ISDIR(status.st_mode)) {
    const FileText pointer = read_file_at(folder, ".git", true, joined(shown_folder, ".git"), errors);
    if (!pointer.found || !pointer.text.starts_with("gitdir:")) return {};
    // 7 is the length of "gitdir:". From "gitdir: ../x" this leaves " ../x", and the search below
    // drops the leading space.
    std::string target = trimmed_line(std::string_view(pointer.text).substr(7));
    const std::size_t first = target.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    git_directory = target.substr(first);
    // Many git folders have no "commondir", so errors from this probe are collected here and
    // dropped.
    std::vector<IgnoreFileError> ignored;
    const FileText common = read_file_at(folder, git_directory + "/commondir", true, "", ignored);
    if (common.found) {
      const std::string common_directory = trimmed_line(common.text);
      // A relative entry counts from the git folder: "/r/.git/worktrees/a" with "../.." gives
      // "/r/.git/worktrees/a/../..", which leads to "/r/.git".
      if (!common_directory.empty())
        git_directory = common_directory.front() == '/' ? common_directory : git_directory + "/" + common_directory;
    }
  }
  const std::string exclude = git_directory + "/info/exclude";
  const FileText text = read_file_at(folder, exclude, true, joined(shown_folder, exclude), errors);
  return text.found ? IgnoreRules::parse(text.text) : IgnoreRules{};
}

// lstat does not follow links, so a folder, a file or even a dangling link named ".git" marks a
// repository.
bool has_git_entry(const std::string& folder) {
  struct stat status {};
  return ::lstat(joined(folder, ".git").c_str(), &status) == 0;
}

// "/a/b" gives "/a", and "/a" gives "/". The parent of "/" is "/" again, so loops that climb with
// this must stop there themselves.
std::string parent_folder(const std::string& absolute) {
  const std::size_t slash = absolute.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return absolute.substr(0, slash);
}

}  // namespace

// Returns null when there is no path, no readable file or no rule in it, so is_ignored can skip
// the global step with a pointer test.
std::shared_ptr<const IgnoreRules> IgnoreStack::load_global(std::vector<IgnoreFileError>& errors) {
  const auto path = locate_git_global_excludes(GitUserEnvironment::from_process());
  if (!path) return nullptr;
  const FileText text = read_file_at(AT_FDCWD, *path, true, *path, errors);
  if (!text.found) return nullptr;
  auto rules = std::make_shared<IgnoreRules>(IgnoreRules::parse(text.text));
  if (rules->empty()) return nullptr;
  return rules;
}

// Builds levels only for the folders above the walk root. The root's own ignore files are not read
// here; they take effect once enter_folder is called for it.
IgnoreStack IgnoreStack::for_root(std::string_view walked_root, const IgnoreOptions& options,
                                  std::shared_ptr<const IgnoreRules> global, std::vector<IgnoreFileError>& errors) {
  IgnoreStack stack;
  if (!options.any()) return stack;
  auto root = std::make_shared<Root>();
  root->options = options;
  if (options.git_global) root->global = std::move(global);
  // Counts the separator once: "src" and "src/" both give 4, and "/" gives 1.
  root->walked_prefix_length = walked_root.size() + (walked_root.ends_with('/') ? 0 : 1);
  // Set before the early returns below, so a stack without ancestor levels still picks up rules
  // through enter_folder.
  stack.root_ = root;

  // Climbing to the ancestors needs an absolute path without links, while walked paths keep the
  // spelling of `walked_root`.
  char* resolved = ::realpath(std::string(walked_root).c_str(), nullptr);
  if (resolved == nullptr) return stack;  // the walker reports the root itself
  const std::string absolute = resolved;
  std::free(resolved);
  if (absolute == "/") return stack;

  const bool root_is_repository = options.any_git() && has_git_entry(absolute);
  std::string repository_root;
  if (options.any_git() && !root_is_repository) {
    // Finds the nearest enclosing repository. "/" is tested too before the loop ends.
    for (std::string folder = parent_folder(absolute);; folder = parent_folder(folder)) {
      if (has_git_entry(folder)) {
        repository_root = folder;
        break;
      }
      if (folder == "/") break;
    }
  }
  // Even with `parents` off, an enclosing repository still matters: its level turns git rules on
  // and carries its exclude file.
  if (!options.parents && repository_root.empty()) return stack;

  std::vector<std::string> ancestors;
  for (std::string folder = absolute; folder != "/";) {
    folder = parent_folder(folder);
    ancestors.push_back(folder);
  }

  std::shared_ptr<const Level> parent;
  // The list runs from nearest to topmost, so walking it backwards has each parent ready before
  // its child is linked.
  for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
    const std::string& folder = *ancestor;
    const bool is_repository = folder == repository_root;
    // All ancestors lie on one path, so comparing lengths is enough: with the repository at
    // "/a/b", "/a" is shorter and outside.
    const bool within_repository = !repository_root.empty() && folder.size() >= repository_root.size();
    const bool git_applies = !options.require_git || within_repository;
    const bool wanted = is_repository || (options.parents && (options.ignore_files || options.git_ignore));
    if (!wanted) continue;
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0) continue;

    auto level = std::make_shared<Level>();
    if (options.parents && options.ignore_files) {
      const FileText text = read_file_at(descriptor.get(), ".ignore", true, joined(folder, ".ignore"), errors);
      if (text.found) level->dot_ignore = IgnoreRules::parse(text.text);
    }
    if (options.parents && options.git_ignore && git_applies && !root_is_repository) {
      const FileText text = read_file_at(descriptor.get(), ".gitignore", false, joined(folder, ".gitignore"), errors);
      if (text.found) level->git_ignore = IgnoreRules::parse(text.text);
    }
    if (is_repository && options.git_exclude) level->git_exclude = read_git_exclude(descriptor.get(), folder, errors);
    // A repository level stays even without rules, because is_ignored ends its .gitignore search
    // there.
    if (!level->holds_rules() && !is_repository) continue;

    level->parent = parent;
    level->is_repository = is_repository;
    level->git_applies = git_applies;
    level->above_root = true;
    // For the root "/a/b/c", the ancestor "/a" gets "b/c" and "/" gets "a/b/c".
    level->above_root_prefix = absolute.substr(folder == "/" ? 1 : folder.size() + 1);
    parent = std::move(level);
  }
  stack.deepest_ = std::move(parent);
  return stack;
}

// Returns the stack for the entries inside `folder` and leaves this one unchanged, so the caller
// can go on using it for siblings. `names` tells which files to try, which saves opening absent
// ones.
IgnoreStack IgnoreStack::enter_folder(std::string_view walked_folder, int folder, const FolderIgnoreNames& names,
                                      std::vector<IgnoreFileError>& errors) const {
  if (!root_) return *this;
  const IgnoreOptions& options = root_->options;
  const bool is_repository = names.git && options.any_git();
  // A repository found here turns git rules on for itself and everything below, even under
  // `require_git`.
  const bool git_applies_here = git_applies() || is_repository;
  const bool read_dot_ignore = names.dot_ignore && options.ignore_files;
  const bool read_git_ignore = names.git_ignore && options.git_ignore && git_applies_here;
  if (!read_dot_ignore && !read_git_ignore && !is_repository) return *this;

  auto level = std::make_shared<Level>();
  if (read_dot_ignore) {
    const FileText text = read_file_at(folder, ".ignore", true, joined(walked_folder, ".ignore"), errors);
    if (text.found) level->dot_ignore = IgnoreRules::parse(text.text);
  }
  if (read_git_ignore) {
    const FileText text = read_file_at(folder, ".gitignore", false, joined(walked_folder, ".gitignore"), errors);
    if (text.found) level->git_ignore = IgnoreRules::parse(text.text);
  }
  if (is_repository && options.git_exclude) level->git_exclude = read_git_exclude(folder, walked_folder, errors);
  if (!level->holds_rules() && !is_repository) return *this;

  level->parent = deepest_;
  level->is_repository = is_repository;
  level->git_applies = git_applies_here;
  // "root/src" gives 9, so "root/src/a.c" becomes "a.c".
  level->walked_prefix_length = walked_folder.size() + (walked_folder.ends_with('/') ? 0 : 1);
  IgnoreStack stack;
  stack.root_ = root_;
  stack.deepest_ = std::move(level);
  return stack;
}

// Needs a non-null root_, which both callers check first. Without levels no repository is known,
// so git rules apply only if none is required.
bool IgnoreStack::git_applies() const { return deepest_ ? deepest_->git_applies : !root_->options.require_git; }

// The result points into `walked_path` or `scratch` and is valid only while that one is unchanged.
// With prefix "b/c" and walk root "c", "c/x.o" becomes "b/c/x.o".
std::string_view IgnoreStack::relative_to(const Level& level, std::string_view walked_path,
                                          std::string& scratch) const {
  if (!level.above_root) return walked_path.substr(level.walked_prefix_length);
  scratch.assign(level.above_root_prefix);
  scratch.push_back('/');
  scratch.append(walked_path.substr(root_->walked_prefix_length));
  return scratch;
}

bool IgnoreStack::is_ignored(std::string_view walked_path, std::string_view name, bool is_directory,
                             std::string& scratch) const {
  if (!root_) return false;
  // Returns whether these rules decided; the verdict goes to `ignored`. A negated pattern also
  // decides, with "not ignored", and so ends the search.
  auto decide = [&](const IgnoreRules& rules, const Level* level, bool& ignored) {
    if (rules.empty()) return false;
    std::string_view relative;
    if (rules.needs_relative_path())
      relative = level ? relative_to(*level, walked_path, scratch) : walked_path.substr(root_->walked_prefix_length);
    const IgnorePattern* pattern = rules.match(relative, name, is_directory);
    if (!pattern) return false;
    ignored = !pattern->negated;
    return true;
  };

  bool ignored = false;
  // This loop does not stop at a repository, so .ignore files from outside it count too.
  for (const Level* level = deepest_.get(); level; level = level->parent.get())
    if (decide(level->dot_ignore, level, ignored)) return ignored;
  if (!git_applies()) return false;

  const Level* repository = nullptr;
  // Stops at the nearest repository, so an outer one's .gitignore files do not reach into a nested
  // one. If none is found, `repository` stays null and no exclude file is consulted.
  for (const Level* level = deepest_.get(); level; level = level->parent.get()) {
    if (decide(level->git_ignore, level, ignored)) return ignored;
    if (level->is_repository) {
      repository = level;
      break;
    }
  }
  if (repository && decide(repository->git_exclude, repository, ignored)) return ignored;
  // Global patterns are matched relative to the repository, or to the walk root when `repository`
  // is null.
  if (root_->global && decide(*root_->global, repository, ignored)) return ignored;
  return false;
}

}  // namespace tovrane::platform
