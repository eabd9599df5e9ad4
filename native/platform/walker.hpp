// The directory walker: visits every entry below one or more roots, in
// parallel or in order, honouring ignore files (see ignore_stack.hpp).
// Rules:
// - A root is always visited (depth 0), whatever the filters say; a root
//   that is a link is followed. Every other entry is seen through lstat:
//   links are reported with kind `symlink` and never entered, unless
//   follow_links is on (then a link is reported with the kind of its target,
//   `is_link` set, and a link back to one of its own ancestors is reported as
//   an error instead of being entered).
// - Per entry, in order: hidden names (starting with ".") are dropped when
//   `hidden` is on; ignored entries are dropped; the filter may reject the
//   entry; else the visitor sees it. A dropped or rejected folder is not
//   entered. A folder is entered after its visitor answered Continue.
// - A folder that cannot be read is reported to a visitor as an error entry
//   (its path, the system's error) and the walk goes on; so is an ignore
//   file that exists but cannot be read.
// - threads(1) walks on the calling thread, depth first: a folder's entry
//   comes right before its contents, folders in listing order, or sorted by
//   `sort_by`. With more threads, folders are shared between threads through
//   one stack of pending folders, each thread with its own visitor, and the
//   order is not defined. Quit from any visitor stops every thread at its
//   next entry; run() returns when all threads are done.
// Entries are handed out as views into per-thread buffers: valid only
// during the visitor call. A parallel walk keeps a folder open while its
// entries are visited (one descriptor per thread); a serial walk closes it
// first, as it enters subfolders from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ignore_stack.hpp"

namespace tovrane::platform {

enum class FileKind : std::uint8_t { directory, file, symlink, other };

struct WalkEntry {
  std::string_view path;  // the root as given, then "/" and the names below it
  std::string_view name;  // last component of `path`
  std::size_t depth = 0;  // 0 for a root
  FileKind kind = FileKind::other;
  bool is_link = false;    // the entry is a symbolic link (followed when kind is not symlink)
  std::string_view error;  // the system's error text for an error entry, else empty
  int error_code = 0;      // errno for an error entry, else 0
  // Parallel walks: the open folder the entry was listed in, valid only
  // during the visitor call, so a visitor can open the entry by its name
  // alone; -1 for roots, error entries and serial walks.
  int folder_descriptor = -1;

  bool is_error() const { return !error.empty(); }
  bool is_directory() const { return kind == FileKind::directory && !is_error(); }
  bool is_file() const { return kind == FileKind::file && !is_error(); }
};

enum class WalkState : std::uint8_t {
  Continue,  // go on (and enter the folder)
  Skip,      // do not enter this folder; go on with the rest
  Quit,      // stop the whole walk
};

using WalkVisitor = std::function<WalkState(const WalkEntry&)>;
using WalkVisitorFactory = std::function<WalkVisitor()>;
// Called from every walking thread at once: it must be safe to share.
using WalkFilter = std::function<bool(const WalkEntry&)>;
using WalkOrder = std::function<bool(const WalkEntry&, const WalkEntry&)>;

struct WalkSettings {
  std::vector<std::string> roots;
  bool skip_hidden = true;
  IgnoreOptions ignore;
  bool follow_links = false;
  std::optional<std::size_t> max_depth;
  std::size_t threads = 0;  // 0: the processor count, at most 12
  WalkFilter filter;
  WalkOrder order;
};

class Walker {
 public:
  explicit Walker(WalkSettings settings) : settings_(std::move(settings)) {}

  // Makes one visitor per thread (on the calling thread, before walking)
  // and walks every root in order.
  void run(const WalkVisitorFactory& make_visitor) const;

  const WalkSettings& settings() const { return settings_; }

 private:
  WalkSettings settings_;
};

// One folder's entries as a walk reads them: every name but "." and "..",
// in the order the system lists them, with its kind from the listing (an
// lstat where the file system gives none); a link has `is_link` set and,
// when links are followed and its target can be read, the target's kind.
// `folder` is an open folder; `buffer` is scratch space kept between calls.
// Answers 0, or the errno of a failed read (the entries listed until then
// were handed out).
struct ListedName {
  std::string_view name;  // valid during the call only
  FileKind kind = FileKind::other;
  bool is_link = false;
};
int list_open_folder(int folder, bool follow_links, std::vector<char>& buffer,
                     const std::function<void(const ListedName&)>& on_entry);

class WalkBuilder {
 public:
  explicit WalkBuilder(std::string root) { settings_.roots.push_back(std::move(root)); }

  WalkBuilder& add(std::string root);
  // Whether to skip names starting with "." (on by default).
  WalkBuilder& hidden(bool skip) {
    settings_.skip_hidden = skip;
    return *this;
  }
  WalkBuilder& ignore_files(bool enabled) {
    settings_.ignore.ignore_files = enabled;
    return *this;
  }
  WalkBuilder& git_ignore(bool enabled) {
    settings_.ignore.git_ignore = enabled;
    return *this;
  }
  WalkBuilder& git_global(bool enabled) {
    settings_.ignore.git_global = enabled;
    return *this;
  }
  WalkBuilder& git_exclude(bool enabled) {
    settings_.ignore.git_exclude = enabled;
    return *this;
  }
  // Whether the git sources need a repository around the folder (on by default).
  WalkBuilder& require_git(bool required) {
    settings_.ignore.require_git = required;
    return *this;
  }
  WalkBuilder& parents(bool enabled) {
    settings_.ignore.parents = enabled;
    return *this;
  }
  // Switches every ignore source at once.
  WalkBuilder& standard_filters(bool enabled);
  WalkBuilder& follow_links(bool follow) {
    settings_.follow_links = follow;
    return *this;
  }
  // Entries deeper than this are not visited (a root is depth 0).
  WalkBuilder& max_depth(std::optional<std::size_t> depth) {
    settings_.max_depth = depth;
    return *this;
  }
  WalkBuilder& threads(std::size_t count) {
    settings_.threads = count;
    return *this;
  }
  WalkBuilder& filter(WalkFilter keep) {
    settings_.filter = std::move(keep);
    return *this;
  }
  // Order of the entries within each folder.
  WalkBuilder& sort_by(WalkOrder order) {
    settings_.order = std::move(order);
    return *this;
  }
  WalkBuilder& sort_by_file_name();

  Walker build() const { return Walker(settings_); }

 private:
  WalkSettings settings_;
};

}  // namespace tovrane::platform
