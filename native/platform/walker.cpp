// Walking: each folder is opened once, read with getdents64 into a
// per-thread buffer (the entry types come from the listing; only file
// systems that do not give them cost an fstatat per entry), its ignore files
// are read through the same descriptor when the listing names them. A
// serial walk closes the descriptor before its entries are visited; a
// parallel one visits them with it open, for opening them by name. Parallel walks keep
// one stack of pending folders under a mutex: a thread pushes the subfolders
// it found (before it visits the folder's other entries) and pops the
// newest, so each thread mostly goes depth first.
#include "platform/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "platform/file_descriptor.hpp"

namespace tovrane::platform {

namespace {

// Caps the automatic choice only; an explicitly requested thread count may be higher.
constexpr std::size_t most_threads = 12;
constexpr std::size_t listing_buffer_size = 32 * 1024;

FileKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; a path made of slashes alone gives "/",
// keeping a root's name from being empty.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// Folders that the current path passes through, to catch link loops when
// links are followed.
struct Ancestor {
  // Device and inode together identify a folder whatever path led to it, which comparing path text
  // could not do.
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<const Ancestor> parent;
};

// Holds what is needed to walk a folder later, possibly on another thread, so it owns its path and
// borrows nothing from the context that found it. For a root job only the path counts: walk_root
// builds the rest afresh.
struct PendingFolder {
  std::string path;
  std::size_t depth = 0;
  bool is_root = false;
  bool reached_through_link = false;
  IgnoreStack ignore;
  std::shared_ptr<const Ancestor> ancestors;
};

// Offsets into the listing's shared name text, not views, because that text may move in memory
// while names are still being appended.
struct ListedEntry {
  std::uint32_t name_offset = 0;
  std::uint32_t name_length = 0;
  FileKind kind = FileKind::other;
  bool is_link = false;
};

struct Listing {
  std::string names;
  std::vector<ListedEntry> entries;
  std::string_view name(const ListedEntry& entry) const {
    return std::string_view(names).substr(entry.name_offset, entry.name_length);
  }
};

// The working memory of one thread, reused from folder to folder to save allocations. The read
// buffer can serve every recursion level because a folder is listed to its end before a subfolder
// is entered; the listings cannot, as a parent is still looping over its own.
struct ThreadContext {
  explicit ThreadContext(WalkVisitor visitor_function)
      : visitor(std::move(visitor_function)), read_buffer(listing_buffer_size) {}

  WalkVisitor visitor;
  std::vector<char> read_buffer;
  // One listing per level of recursion: the serial walk enters a subfolder
  // while its parent's listing is still being visited.
  std::vector<std::unique_ptr<Listing>> listings;
  std::size_t nesting = 0;
  std::string path;
  std::string ignore_scratch;
  // Backs the error view in the entry handed to the visitor, so it must stay unchanged until the
  // visitor returns.
  std::string error_text;
  std::vector<IgnoreFileError> ignore_errors;
  std::vector<PendingFolder> produced;

  // Gives the emptied listing of the current level. Each one sits behind its own pointer, so
  // growing the vector leaves the references held by outer levels valid.
  Listing& listing() {
    while (listings.size() <= nesting) listings.push_back(std::make_unique<Listing>());
    Listing& current = *listings[nesting];
    current.names.clear();
    current.entries.clear();
    return current;
  }
};

// The state of one run. The serial mode recurses through walk_folder and leaves the stack alone;
// in parallel mode each thread loops on next_job, and walk_folder hands subfolders over through
// share_produced. The settings are held by reference and must outlive the walk.
class Walk {
 public:
  Walk(const WalkSettings& settings, std::shared_ptr<const IgnoreRules> global, bool parallel)
      : settings_(settings), global_(std::move(global)), parallel_(parallel) {}

  void walk_root(ThreadContext& context, const std::string& root);
  void walk_folder(ThreadContext& context, PendingFolder& folder);

  // Parallel mode: hands the folders found by the last job to the stack and
  // takes the next job; false when the walk is over.
  bool next_job(std::vector<PendingFolder>& produced, bool finished_one, PendingFolder& job);
  // Parallel mode: hands folders found so far to the stack, waking idle threads.
  void share_produced(std::vector<PendingFolder>& produced);
  void push_roots();
  // The flag is set before the mutex is taken. A thread in next_job holds that mutex from its
  // check of the flag until it sleeps, so it either sees the flag or is already waiting when the
  // wake-up comes; without the lock it could miss both.
  void stop() {
    quit_.store(true, std::memory_order_relaxed);
    if (parallel_) {
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
  }
  bool stopped() const { return quit_.load(std::memory_order_relaxed); }
  // Hands an error entry to the visitor; false when the walk must stop.
  bool report_error(ThreadContext& context, std::string_view path, std::size_t depth, FileKind kind, int code);

 private:
  // Answers false when the walk must stop.
  bool visit(ThreadContext& context, const WalkEntry& entry, WalkState& state);
  bool report_ignore_errors(ThreadContext& context, std::size_t depth);
  bool read_listing(ThreadContext& context, int folder, const PendingFolder& pending, Listing& listing);
  void sort_listing(const PendingFolder& folder, Listing& listing) const;
  // Depth here is that of the folder to be entered. With a limit of 1, the root at depth 0 is
  // entered (1 <= 1) but a folder at depth 1 is visited without being entered (2 > 1). A limit of
  // 0 visits the roots alone.
  bool may_enter_below(std::size_t depth) const { return !settings_.max_depth || depth + 1 <= *settings_.max_depth; }

  const WalkSettings& settings_;
  std::shared_ptr<const IgnoreRules> global_;
  const bool parallel_;
  std::atomic<bool> quit_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_, as is the job count below. The walk is over when the stack is empty and no
  // job is active, since an active job may still add folders.
  std::vector<PendingFolder> stack_;
  std::size_t active_jobs_ = 0;
};

// False means that the visitor asked to quit and the stop has been signalled, so callers return
// without visiting more.
bool Walk::visit(ThreadContext& context, const WalkEntry& entry, WalkState& state) {
  state = context.visitor(entry);
  if (state != WalkState::Quit) return true;
  stop();
  return false;
}

bool Walk::report_error(ThreadContext& context, std::string_view path, std::size_t depth, FileKind kind, int code) {
  context.error_text = std::system_category().message(code);
  WalkEntry entry;
  entry.path = path;
  entry.name = last_component(path);
  entry.depth = depth;
  entry.kind = kind;
  entry.error = context.error_text;
  entry.error_code = code;
  WalkState state;
  return visit(context, entry, state);
}

// Stops reporting once the visitor quits, but still clears the list so that the same failures are
// not reported again with the next folder.
bool Walk::report_ignore_errors(ThreadContext& context, std::size_t depth) {
  bool go_on = true;
  for (const auto& failure : context.ignore_errors)
    if (go_on) go_on = report_error(context, failure.path, depth, FileKind::file, failure.code);
  context.ignore_errors.clear();
  return go_on;
}

// Visits the root itself and then walks below it in the same job. The hidden, ignore and filter
// tests are not applied to the root: a path that was asked for by name is visited even if it would
// be skipped inside a walk.
void Walk::walk_root(ThreadContext& context, const std::string& root) {
  struct stat status {};
  if (::lstat(root.c_str(), &status) != 0) {
    report_error(context, root, 0, FileKind::other, errno);
    return;
  }
  WalkEntry entry;
  entry.path = root;
  entry.name = last_component(root);
  entry.is_link = S_ISLNK(status.st_mode);
  // A root that is a link is followed even when follow_links is off, so its kind is that of its
  // target. If the target cannot be read, the kind goes back to symlink and the walk ends at this
  // entry.
  if (entry.is_link && ::stat(root.c_str(), &status) != 0) status.st_mode = S_IFLNK;  // a dangling link
  entry.kind = kind_of_mode(status.st_mode);
  WalkState state;
  if (!visit(context, entry, state)) return;
  if (entry.kind != FileKind::directory || state != WalkState::Continue || !may_enter_below(0)) return;

  PendingFolder folder;
  folder.path = root;
  folder.is_root = true;
  // Lets walk_folder open the root without O_NOFOLLOW, which would refuse a root that is a link.
  folder.reached_through_link = true;
  folder.ignore = IgnoreStack::for_root(root, settings_.ignore, global_, context.ignore_errors);
  if (!report_ignore_errors(context, 0)) return;
  walk_folder(context, folder);
}

bool Walk::read_listing(ThreadContext& context, int folder, const PendingFolder& pending, Listing& listing) {
  const int code = list_open_folder(folder, settings_.follow_links, context.read_buffer, [&](const ListedName& found) {
    ListedEntry entry;
    entry.name_length = static_cast<std::uint32_t>(found.name.size());
    entry.kind = found.kind;
    entry.is_link = found.is_link;
    // The offset is taken before the name is appended, so it marks where the name starts. The text
    // is copied because the next read overwrites the buffer it lies in.
    entry.name_offset = static_cast<std::uint32_t>(listing.names.size());
    listing.names.append(found.name);
    listing.entries.push_back(entry);
  });
  // Keep what was listed; the error still reaches a visitor.
  if (code != 0) return report_error(context, pending.path, pending.depth, FileKind::directory, code);
  return true;
}

// Sorts positions instead of entries, since the caller's order wants full WalkEntry values. Those
// hold views into the path strings built here, so the strings must stay unchanged until the sort
// is done.
void Walk::sort_listing(const PendingFolder& folder, Listing& listing) const {
  std::string prefix = folder.path;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  std::vector<std::string> paths;
  paths.reserve(listing.entries.size());
  for (const auto& listed : listing.entries) paths.push_back(prefix + std::string(listing.name(listed)));
  auto as_entry = [&](std::size_t index) {
    const ListedEntry& listed = listing.entries[index];
    WalkEntry entry;
    entry.path = paths[index];
    entry.name = std::string_view(paths[index]).substr(prefix.size());
    entry.depth = folder.depth + 1;
    entry.kind = listed.kind;
    entry.is_link = listed.is_link;
    return entry;
  };
  std::vector<std::size_t> order(listing.entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Entries that the order calls equal keep the sequence in which the system listed them.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return settings_.order(as_entry(left), as_entry(right));
  });
  std::vector<ListedEntry> sorted;
  sorted.reserve(order.size());
  for (const std::size_t index : order) sorted.push_back(listing.entries[index]);
  listing.entries = std::move(sorted);
}

void Walk::walk_folder(ThreadContext& context, PendingFolder& folder) {
  if (stopped()) return;
  // O_NOFOLLOW makes the open fail if a listed folder has been swapped for a link since it was
  // listed. Folders reached through a link have to be opened without it.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.reached_through_link ? 0 : O_NOFOLLOW);
  FileDescriptor descriptor(::open(folder.path.c_str(), flags));
  if (descriptor.get() < 0) {
    report_error(context, folder.path, folder.depth, FileKind::directory, errno);
    return;
  }
  if (settings_.follow_links) {
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
      report_error(context, folder.path, folder.depth, FileKind::directory, errno);
      return;
    }
    // If "a/b/up" links to "a", opening it gives the device and inode already recorded for "a",
    // and the loop is reported with ELOOP instead of being walked. Just the folders on the current
    // path are compared, so a folder reached through two separate links is walked twice.
    for (const Ancestor* ancestor = folder.ancestors.get(); ancestor; ancestor = ancestor->parent.get()) {
      if (ancestor->device == status.st_dev && ancestor->inode == status.st_ino) {
        report_error(context, folder.path, folder.depth, FileKind::directory, ELOOP);
        return;
      }
    }
    // Subfolders share this chain instead of copying it, and a link in it lives as long as some
    // pending folder still needs it.
    folder.ancestors = std::make_shared<const Ancestor>(Ancestor{status.st_dev, status.st_ino, folder.ancestors});
  }

  Listing& listing = context.listing();
  if (!read_listing(context, descriptor.get(), folder, listing)) return;

  IgnoreStack ignore = std::move(folder.ignore);
  if (ignore.active()) {
    FolderIgnoreNames names;
    for (const auto& listed : listing.entries) {
      const std::string_view name = listing.name(listed);
      if (name == ".gitignore")
        names.git_ignore = true;
      else if (name == ".ignore")
        names.dot_ignore = true;
      else if (name == ".git")
        names.git = true;
    }
    if (names.git_ignore || names.dot_ignore || names.git) {
      // Must run before the descriptor is closed, as the ignore files are read through it, and
      // before the entries are visited, so that the folder's own rules apply to them.
      ignore = ignore.enter_folder(folder.path, descriptor.get(), names, context.ignore_errors);
      if (!report_ignore_errors(context, folder.depth + 1)) return;
    }
  }
  // A serial walk recurses from inside this function, so keeping the descriptor would hold one
  // open for each level of depth.
  if (!parallel_) descriptor.close();
  if (settings_.order) sort_listing(folder, listing);

  const std::size_t depth = folder.depth + 1;
  const bool enter_subfolders = may_enter_below(depth);
  context.path.assign(folder.path);
  if (context.path.empty() || context.path.back() != '/') context.path.push_back('/');
  // Everything up to here, slash included, is the part of the path shared by all entries of this
  // folder; the loop cuts back to it before adding each name.
  const std::size_t prefix_length = context.path.size();

  // A parallel walk takes the folder's subfolders first and shares them at
  // once, so that other threads need not wait while this one reads its
  // files; a serial walk keeps the listing's order.
  enum class Pass { everything, folders, the_rest };
  const Pass passes[] = {parallel_ ? Pass::folders : Pass::everything, Pass::the_rest};
  for (std::size_t index = 0; index < (parallel_ ? 2u : 1u); ++index) {
    const Pass pass = passes[index];
    if (pass == Pass::the_rest) share_produced(context.produced);
    for (const ListedEntry& listed : listing.entries) {
      // Checked for each entry so that a stop from another thread, or from a deeper level of a
      // serial walk, takes effect within a large folder too.
      if (stopped()) return;
      const std::string_view name = listing.name(listed);
      if (settings_.skip_hidden && name[0] == '.') continue;
      const bool is_directory = listed.kind == FileKind::directory;
      if ((pass == Pass::folders && !is_directory) || (pass == Pass::the_rest && is_directory)) continue;
      context.path.resize(prefix_length);
      context.path.append(name);
      // A view of the context's path, overwritten by the next entry or by entering a subfolder; a
      // visitor that keeps the path must copy it.
      const std::string_view path = context.path;
      // Skipping a folder here, or through the hidden test or the filter, leaves out everything
      // below it too, because no pending folder is made for it.
      if (ignore.active() && ignore.is_ignored(path, name, is_directory, context.ignore_scratch)) continue;

      WalkEntry entry;
      entry.path = path;
      entry.name = path.substr(prefix_length);
      entry.depth = depth;
      entry.kind = listed.kind;
      entry.is_link = listed.is_link;
      entry.folder_descriptor = descriptor.get();
      if (settings_.filter && !settings_.filter(entry)) continue;
      WalkState state;
      if (!visit(context, entry, state)) return;
      // An answer other than Continue or Quit keeps the walk going but leaves this folder
      // unentered.
      if (!is_directory || state != WalkState::Continue || !enter_subfolders) continue;

      PendingFolder child;
      child.path.assign(path);
      child.depth = depth;
      child.reached_through_link = listed.is_link;
      child.ignore = ignore;
      child.ancestors = folder.ancestors;
      if (parallel_) {
        context.produced.push_back(std::move(child));
        continue;
      }
      // Gives the subfolder a listing of its own; at the same level it would clear the one this
      // loop is going through.
      ++context.nesting;
      walk_folder(context, child);
      --context.nesting;
      // The recursion left a deeper path in the shared string. Without this reset, the next name
      // would be added to the first prefix_length characters of the wrong path.
      context.path.assign(folder.path);
      if (context.path.empty() || context.path.back() != '/') context.path.push_back('/');
    }
  }
}

// Called in the middle of a job, which still counts as active, so the job count stays as it is.
void Walk::share_produced(std::vector<PendingFolder>& produced) {
  if (produced.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& folder : produced) stack_.push_back(std::move(folder));
  produced.clear();
  wake_.notify_all();
}

// Pushed in reverse because jobs are popped from the end: roots "a", "b" go on as "b", "a", and
// "a" is taken first. No lock is taken, so this must run before the threads start.
void Walk::push_roots() {
  for (auto root = settings_.roots.rbegin(); root != settings_.roots.rend(); ++root) {
    PendingFolder job;
    job.path = *root;
    job.is_root = true;
    stack_.push_back(std::move(job));
  }
}

// Ends the last job, adds its leftover folders and takes a new one under a single lock. If the
// count dropped before the folders were added, another thread could see an empty stack with no
// active job and end the walk too early.
bool Walk::next_job(std::vector<PendingFolder>& produced, bool finished_one, PendingFolder& job) {
  std::unique_lock lock(mutex_);
  if (finished_one) --active_jobs_;
  const std::size_t pushed = produced.size();
  for (auto& folder : produced) stack_.push_back(std::move(folder));
  produced.clear();
  // A single folder needs no wake-up, as this thread takes it itself just below.
  if (pushed > 1) wake_.notify_all();
  for (;;) {
    if (stopped()) {
      wake_.notify_all();
      return false;
    }
    if (!stack_.empty()) {
      job = std::move(stack_.back());
      stack_.pop_back();
      ++active_jobs_;
      return true;
    }
    // Nobody is left who could add folders, so the sleeping threads are woken to find the same and
    // return.
    if (active_jobs_ == 0) {
      wake_.notify_all();
      return false;
    }
    wake_.wait(lock);
  }
}

std::size_t thread_count(std::size_t requested) {
  if (requested > 0) return requested;
  const std::size_t available = std::thread::hardware_concurrency();
  // The system may report 0 when it cannot tell, which becomes 1; a report of 32 becomes 12.
  return std::clamp<std::size_t>(available, 1, most_threads);
}

}  // namespace

WalkBuilder& WalkBuilder::add(std::string root) {
  settings_.roots.push_back(std::move(root));
  return *this;
}

// Switches the five ignore sources together. Skipping hidden entries is a separate setting and is
// not changed here.
WalkBuilder& WalkBuilder::standard_filters(bool enabled) {
  settings_.ignore.ignore_files = enabled;
  settings_.ignore.git_ignore = enabled;
  settings_.ignore.git_global = enabled;
  settings_.ignore.git_exclude = enabled;
  settings_.ignore.parents = enabled;
  return *this;
}

WalkBuilder& WalkBuilder::sort_by_file_name() {
  // Compares names byte by byte, without regard to language, so "B" comes before "a".
  settings_.order = [](const WalkEntry& left, const WalkEntry& right) { return left.name < right.name; };
  return *this;
}

// Runs the walk to its end or until a visitor quits. With one thread everything happens on the
// calling thread in root order; otherwise the caller works as one of the threads and returns after
// joining the rest. The global ignore rules are loaded once and shared by all roots.
void Walker::run(const WalkVisitorFactory& make_visitor) const {
  const std::size_t threads = thread_count(settings_.threads);
  std::vector<IgnoreFileError> global_errors;
  std::shared_ptr<const IgnoreRules> global;
  if (settings_.ignore.git_global) global = IgnoreStack::load_global(global_errors);

  if (threads == 1) {
    Walk walk(settings_, global, false);
    ThreadContext context(make_visitor());
    for (const auto& failure : global_errors)
      if (!walk.report_error(context, failure.path, 0, FileKind::file, failure.code)) return;
    for (const auto& root : settings_.roots) {
      if (walk.stopped()) break;
      walk.walk_root(context, root);
    }
    return;
  }

  Walk walk(settings_, global, true);
  std::vector<WalkVisitor> visitors;
  visitors.reserve(threads);
  // The factory is called here, on the calling thread and before any worker starts, so it need not
  // cope with concurrent calls. The visitors themselves do run at the same time.
  for (std::size_t index = 0; index < threads; ++index) visitors.push_back(make_visitor());
  walk.push_roots();

  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&](WalkVisitor visitor, bool reports_global_errors) {
    ThreadContext context(std::move(visitor));
    try {
      if (reports_global_errors)
        for (const auto& global_failure : global_errors)
          if (!walk.report_error(context, global_failure.path, 0, FileKind::file, global_failure.code)) break;
      PendingFolder job;
      bool finished_one = false;
      while (walk.next_job(context.produced, finished_one, job)) {
        finished_one = true;
        if (job.is_root)
          walk.walk_root(context, job.path);
        else
          walk.walk_folder(context, job);
      }
    } catch (...) {
      // Stopping releases every other thread; nobody waits for this job.
      {
        std::lock_guard lock(failure_mutex);
        // The first exception is kept and later ones are dropped, since one at most can be
        // rethrown to the caller.
        if (!failure) failure = std::current_exception();
      }
      walk.stop();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (std::size_t index = 1; index < threads; ++index) workers.emplace_back(work, std::move(visitors[index]), false);
  // The calling thread takes the first visitor and alone reports the global ignore errors, so they
  // are seen once and not once per thread.
  work(std::move(visitors[0]), true);
  for (auto& worker : workers) worker.join();
  // Rethrown after the joins, as the workers use locals of this function by reference.
  if (failure) std::rethrow_exception(failure);
}

// Answers 0 at the end of the folder, or the errno of a failed read; entries passed on before the
// failure stand. Each name points into the buffer and holds just during the on_entry call.
int list_open_folder(int folder, bool follow_links, std::vector<char>& buffer,
                     const std::function<void(const ListedName&)>& on_entry) {
  if (buffer.size() < listing_buffer_size) buffer.resize(listing_buffer_size);
  for (;;) {
    const ssize_t filled = ::getdents64(folder, buffer.data(), buffer.size());
    if (filled == 0) return 0;
    if (filled < 0) {
      // A signal interrupted the read before it gave anything, so it is simply repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t offset = 0; offset < filled;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
      // Moves on before the record is examined, so that each "continue" below goes to the next
      // record instead of repeating this one.
      offset += record->d_reclen;
      const char* name = record->d_name;
      // The folder's entries for itself and its parent are dropped; entering them would walk in
      // circles.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      ListedName entry;
      entry.name = std::string_view(name);
      switch (record->d_type) {
        case DT_DIR:
          entry.kind = FileKind::directory;
          break;
        case DT_REG:
          entry.kind = FileKind::file;
          break;
        case DT_LNK:
          entry.kind = FileKind::symlink;
          break;
        case DT_UNKNOWN: {
          struct stat status {};
          if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
          entry.kind = kind_of_mode(status.st_mode);
          break;
        }
        default:
          entry.kind = FileKind::other;
          break;
      }
      if (entry.kind == FileKind::symlink) {
        entry.is_link = true;
        struct stat target {};
        // With links followed, the kind becomes the target's while is_link stays set. A link whose
        // target cannot be read keeps the kind symlink and is still listed.
        if (follow_links && ::fstatat(folder, name, &target, 0) == 0) entry.kind = kind_of_mode(target.st_mode);
      }
      on_entry(entry);
    }
  }
}

}  // namespace tovrane::platform
