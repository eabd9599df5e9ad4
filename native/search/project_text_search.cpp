// The project text search; see project_text_search.hpp for the rules.
#include "search/project_text_search.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/walker.hpp"
#include "search/agent_workspace_security.hpp"
#include "search/matcher.hpp"
#include "search/project_walk.hpp"
#include "search/search_walk.hpp"
#include "search/searched_file.hpp"
#include "search/skip_lists.hpp"
#include "search/utf_text.hpp"
#include "text/lines.hpp"

namespace tovrane::search {

namespace {

// How many files the walk may run ahead of the matches handed out, so a
// slow consumer does not make the search hold the whole tree; enough that
// a thread held up on the file handed out next (a large file, or a thread
// the system left waiting on a busy machine) does not stop the others.
// The matches held ahead are bounded on their own (see may_take).
constexpr std::size_t files_ahead_limit = 16'384;

// How many folders each thread keeps open for opening their entries by
// name, which spares the system a lookup of the whole path per file.
constexpr std::size_t open_folders_kept = 4;

// The most jobs a worker takes at once: few enough that the calling thread
// soon gets the first of them, enough that the lock is rarely taken.
constexpr std::size_t files_per_take = 16;

// Appends one match of a line; false once the search's limit is reached.
bool add_match(std::vector<SearchMatch>& found, std::string& display, const std::string& path, std::size_t line,
               std::string_view content, std::size_t column_offset) {
  if (display.empty()) display = platform::strip_verbatim_prefix(text::lossy_utf8(path));
  std::string_view preview = content.substr(0, byte_offset_of_character(content, project_search_preview_characters));
  // The column counts bytes of the line as read, also when case is ignored.
  found.push_back(SearchMatch{display, line, column_offset + 1, std::string(preview)});
  return found.size() < project_search_match_limit;
}

// Every match of one text (whole lines), up to the search's limit, in line
// order; `line` is the number of its first line and is moved past its last.
// False once the limit is reached.
bool search_text(SearchMatcher& matcher, const std::string& path, std::string_view text, std::size_t& line,
                 std::vector<SearchMatch>& found, std::string& display) {
  if (!matcher.is_line_local()) {
    for (const text::TextLine& each : text::split_lines(text)) {
      std::size_t from = 0;
      MatchSpan span;
      while (from < each.content.size() && matcher.find(each.content, from, false, span) == FindOutcome::found) {
        if (!add_match(found, display, path, line, each.content, span.start)) return false;
        from = span.end;  // a literal match is never empty
      }
      ++line;
    }
    return true;
  }
  // No match runs across a line end: go from match to match in the whole
  // text and count the lines passed on the way.
  std::size_t line_start = 0;
  std::size_t from = 0;
  MatchSpan span;
  while (matcher.find(text, from, false, span) == FindOutcome::found) {
    while (const void* end = std::memchr(text.data() + line_start, '\n', span.start - line_start)) {
      line_start = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
      ++line;
    }
    std::size_t line_end = std::min(text.find('\n', span.end), text.size());
    std::size_t content_end =
        line_end < text.size() && line_end > line_start && text[line_end - 1] == '\r' ? line_end - 1 : line_end;
    std::string_view content = text.substr(line_start, content_end - line_start);
    if (!add_match(found, display, path, line, content, span.start - line_start)) return false;
    from = span.end;  // a literal match is never empty
  }
  line += count_line_feeds(text.substr(line_start));
  return true;
}

// Every match of one file, up to the search's limit, in line order. The
// file is read in pieces of whole lines, so a large file needs no buffer of
// its size; it must be valid UTF-8 as a whole for any of its matches to
// count. With its folder open, the file is opened by its name there; one
// listed as a regular file is read as PieceReading::listed_as_file says.
std::vector<SearchMatch> search_file(SearchMatcher& matcher, const std::string& path, int folder_descriptor,
                                     bool listed_as_file, SearchedFileBuffer& buffer) {
  PieceReading reading;
  reading.listed_as_file = listed_as_file;
  std::string name;
  if (folder_descriptor >= 0) {
    reading.folder_descriptor = folder_descriptor;
    name = path.substr(path.rfind('/') + 1);
  }
  std::vector<SearchMatch> found;
  std::string display;
  std::size_t line = 1;
  bool valid = true;
  bool read = read_searched_file_in_pieces(
      folder_descriptor >= 0 ? name : path, project_search_size_limit, buffer,
      [&](std::string_view piece, bool last, std::size_t offset) {
        if (last && offset == 0) {
          // The whole file: one that cannot hold a match needs no UTF-8
          // check either.
          if (!matcher.may_match_bytes(piece)) return false;
          valid = text::is_valid_utf8(piece);
          return valid && search_text(matcher, path, piece, line, found, display);
        }
        valid = text::is_valid_utf8(piece);
        if (!valid) return false;
        if (!matcher.may_match_bytes(piece)) {
          line += count_line_feeds(piece);
          return true;
        }
        return search_text(matcher, path, piece, line, found, display);
      },
      reading);
  if (!read || !valid) found.clear();
  return found;
}

// A lock that spins briefly before it sleeps: the workers hold it for a
// fraction of a microsecond, and putting a waiter to sleep and waking it
// again cost more than the wait (a queue of sleepers formed behind it).
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_{};
};

// Worker threads list folders (one level each, as the shared walk does) and
// search files, always the pending job earliest in walk order, so they work
// where the calling thread will look next (newest first let each worker
// drift into the subtree it had just listed, the front was left to the
// calling thread alone and the workers stalled on the files-ahead bound).
// The calling thread goes through the tree in walk order, hands the matches
// out and decides, as the single-threaded walk would, which folders are
// entered: a folder already listed (by device and inode) is not entered
// again, and a folder reached through a link is listed only once the walk
// reaches it, so links cannot multiply the work. Where the calling thread
// needs an entry nobody has started, it does that job itself.
//
// Locking: one lock guards the folders with jobs left and the dropping of
// folders; a job's state is an atomic, so a finished file costs its worker
// no lock and the calling thread reads finished entries without one. Each
// worker opens and closes its descriptors itself (see work()).
class OrderedProjectSearch {
 public:
  OrderedProjectSearch(const ProjectTextSearchRequest& request, const SearchMatcher& matcher,
                       const std::function<bool()>& should_stop, std::string canonical_root)
      : request_(request), matcher_(matcher), should_stop_(should_stop), bounds_(std::move(canonical_root)) {}

  Result<void> run(const std::function<bool(SearchMatch&&)>& on_match) {
    std::vector<std::thread> workers;
    for (std::size_t count = walker_thread_count(); count > 0; --count) workers.emplace_back([this] { work(); });
    hand_out(on_match);
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      stopped_flag_.store(true, std::memory_order_relaxed);
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (!failure_.empty()) return make_error(failure_);
    return {};
  }

 private:
  // As wide as a futex word, so that waiting on it needs no other word.
  enum class JobState : std::int32_t { pending, running, done };
  struct Folder;

  // An entry of a listed folder; its name is kept in the folder's names.
  struct Entry {
    std::uint32_t name_offset = 0;
    std::uint32_t name_length = 0;
    bool is_folder = false;
    bool through_link = false;
    bool regular = false;  // listed as a regular file, not a link
    std::atomic<JobState> state{JobState::pending};
    // Its matches count as held (see finish); taken back exactly once, by
    // the hand-out or by a drop.
    std::atomic<bool> held{false};
    std::vector<SearchMatch> matches;  // a file's, once searched
    std::shared_ptr<Folder> folder;    // a folder's listing
  };

  struct Folder {
    // Its place in walk order: the listing positions from the start down.
    std::vector<std::uint32_t> place;
    std::string path;            // as the walk reached it
    std::string names;           // of its entries, one after another
    std::vector<Entry> entries;  // in listing order, allocated once
    std::size_t next_job = 0;    // the first entry not yet given to a worker
    bool readable = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string error;                 // why the folder could not be listed
    std::atomic<bool> dropped{false};  // not entered: its jobs are left undone
    std::uint64_t id = 0;              // names the folder in the threads' open folders
  };

  struct Job {
    std::shared_ptr<Folder> owner;  // keeps the entry alive
    Entry* entry = nullptr;
  };

  // The folders a thread keeps open, the latest few it listed or took
  // files from; opened and closed on that thread only, as a worker's
  // descriptors are its own (see work()).
  class OpenFolders {
   public:
    OpenFolders() = default;
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;
    ~OpenFolders() {
      for (const Kept& kept : kept_)
        if (kept.descriptor >= 0) ::close(kept.descriptor);
    }
    // The folder's descriptor, or -1.
    int find(std::uint64_t folder) const {
      for (const Kept& kept : kept_)
        if (kept.folder == folder && kept.descriptor >= 0) return kept.descriptor;
      return -1;
    }
    // Keeps a descriptor of the folder, closing the oldest kept.
    void keep(std::uint64_t folder, int descriptor) {
      Kept& slot = kept_[next_++ % kept_.size()];
      if (slot.descriptor >= 0) ::close(slot.descriptor);
      slot = Kept{folder, descriptor};
    }

   private:
    struct Kept {
      std::uint64_t folder = 0;
      int descriptor = -1;
    };
    std::array<Kept, open_folders_kept> kept_{};
    std::size_t next_ = 0;
  };

  // An entry of the folder being listed, before the entries are made.
  struct Listed {
    std::uint32_t name_offset = 0;
    std::uint32_t name_length = 0;
    bool is_folder = false;
    bool is_link = false;
    bool regular = false;
  };

  // What a thread keeps from job to job.
  struct Scratch {
    explicit Scratch(const SearchMatcher& shared) : matcher(shared) {}
    SearchMatcher matcher;
    SearchedFileBuffer buffer;
    std::vector<char> listing;
    std::string path;
    std::vector<Listed> listed;
    OpenFolders folders;
  };

  // The path of a folder's entry, as the walk reached it.
  static void path_into(const Folder& folder, const Entry& entry, std::string& path) {
    path.assign(folder.path);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(folder.names, entry.name_offset, entry.name_length);
  }

  // Orders the heap of folders with jobs left so that its top holds the
  // job earliest in walk order: each folder's next job sits at its place
  // followed by that job's position. Few folders have jobs left at a time,
  // so the heap stays small and the lock is held briefly.
  struct LaterInWalk {
    bool operator()(const std::shared_ptr<Folder>& left, const std::shared_ptr<Folder>& right) const {
      const std::vector<std::uint32_t>& a = left->place;
      const std::vector<std::uint32_t>& b = right->place;
      const std::size_t common = std::min(a.size(), b.size());
      for (std::size_t index = 0; index < common; ++index)
        if (a[index] != b[index]) return a[index] > b[index];
      const std::size_t left_next = a.size() == common ? left->next_job : a[common];
      const std::size_t right_next = b.size() == common ? right->next_job : b[common];
      if (left_next != right_next) return left_next > right_next;
      // One folder lies inside the other at that one's next job: the inner
      // one's jobs come first.
      return a.size() < b.size();
    }
  };

  bool stopping() const { return stopped_flag_.load(std::memory_order_relaxed) || should_stop_(); }

  // Lists one folder level as the shared walk does (hidden entries kept,
  // ignored names left out, links followed only when they resolve inside the
  // project, files with a binary extension left out), opening the folder by
  // its name in its parent when that is open. Runs without the lock.
  void list(Folder& folder, int parent_descriptor, Scratch& scratch) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const std::size_t slash = folder.path.rfind('/');
    int descriptor = parent_descriptor >= 0 && slash != std::string::npos
                         ? ::openat(parent_descriptor, folder.path.c_str() + slash + 1, flags)
                         : ::open(folder.path.c_str(), flags);
    if (descriptor < 0) {
      folder.error = platform::os_error_text(errno);
      return;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
      folder.error = platform::os_error_text(errno);
      ::close(descriptor);
      return;
    }
    folder.device = status.st_dev;
    folder.inode = status.st_ino;
    std::string& path = scratch.path;
    path.assign(folder.path);
    if (path.empty() || path.back() != '/') path.push_back('/');
    const std::size_t prefix_length = path.size();
    bool stopped = false;
    scratch.listed.clear();
    const int code =
        platform::list_open_folder(descriptor, true, scratch.listing, [&](const platform::ListedName& found) {
          if (stopped || (stopped = stopping())) return;
          if (is_ignored_entry_name(found.name)) return;
          const bool is_folder = found.kind == platform::FileKind::directory;
          if (!is_folder && is_binary_extension(found.name)) return;
          if (found.is_link) {
            path.resize(prefix_length);
            path.append(found.name);
            platform::WalkEntry link;
            link.path = path;
            link.name = found.name;
            link.kind = found.kind;
            link.is_link = true;
            if (!bounds_.admits_link(link)) return;
          }
          scratch.listed.push_back(Listed{static_cast<std::uint32_t>(folder.names.size()),
                                          static_cast<std::uint32_t>(found.name.size()), is_folder, found.is_link,
                                          found.kind == platform::FileKind::file && !found.is_link});
          folder.names.append(found.name);
        });
    if (code != 0) {
      folder.error = platform::os_error_text(code);
      ::close(descriptor);
      return;
    }
    folder.readable = true;
    scratch.folders.keep(folder.id, descriptor);
    folder.entries = std::vector<Entry>(scratch.listed.size());
    for (std::size_t index = 0; index < scratch.listed.size(); ++index) {
      const Listed& listed = scratch.listed[index];
      Entry& child = folder.entries[index];
      child.name_offset = listed.name_offset;
      child.name_length = listed.name_length;
      child.is_folder = listed.is_folder;
      child.through_link = listed.is_link;
      child.regular = listed.regular;
      if (!listed.is_folder) continue;
      child.folder = std::make_shared<Folder>();
      Folder& below = *child.folder;
      below.id = folder_ids_.fetch_add(1, std::memory_order_relaxed);
      path_into(folder, child, below.path);
      below.place.reserve(folder.place.size() + 1);
      below.place = folder.place;
      below.place.push_back(static_cast<std::uint32_t>(index));
    }
  }

  // Does one job; runs without the lock. A folder is opened here for a file
  // when the take holds more files of it (`more_files`).
  void perform(const Job& job, Scratch& scratch, bool more_files) {
    Entry& entry = *job.entry;
    int folder_descriptor = job.owner ? scratch.folders.find(job.owner->id) : -1;
    if (entry.is_folder) {
      list(*entry.folder, folder_descriptor, scratch);
      return;
    }
    if (folder_descriptor < 0 && more_files) {
      folder_descriptor = ::open(job.owner->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder_descriptor >= 0) scratch.folders.keep(job.owner->id, folder_descriptor);
    }
    path_into(*job.owner, entry, scratch.path);
    entry.matches = search_file(scratch.matcher, scratch.path, folder_descriptor, entry.regular, scratch.buffer);
  }

  // Moves a folder's next job past the folders reached through a link,
  // which wait for the walk; true when it has a job left.
  static bool skip_to_job(Folder& folder) {
    while (folder.next_job < folder.entries.size() && folder.entries[folder.next_job].through_link) ++folder.next_job;
    return folder.next_job < folder.entries.size();
  }

  // Offers the jobs of a listed folder to the workers. Needs the lock.
  void queue_children(const std::shared_ptr<Folder>& folder) {
    if (folder->dropped || !skip_to_job(*folder)) return;
    ready_.push_back(folder);
    std::push_heap(ready_.begin(), ready_.end(), LaterInWalk{});
    work_ready_.notify_all();
  }

  // Takes the job earliest in walk order; a file job comes with up to
  // files_per_take - 1 files right after it in the same folder, so the lock
  // is taken once for several small files. Takes them into `jobs`, claimed;
  // none from a dropped folder. Needs the lock, and claiming under it keeps
  // the count of files ahead right when a folder is dropped.
  void next_jobs(std::vector<Entry*>& jobs, std::shared_ptr<Folder>& owner) {
    std::pop_heap(ready_.begin(), ready_.end(), LaterInWalk{});
    owner = ready_.back();
    if (owner->dropped) {
      ready_.pop_back();
      return;
    }
    Folder& folder = *owner;
    do {
      Entry* entry = &folder.entries[folder.next_job++];
      if (claim(*entry, false)) jobs.push_back(entry);
      if (entry->is_folder) break;
    } while (jobs.size() < files_per_take && folder.next_job < folder.entries.size() &&
             !folder.entries[folder.next_job].is_folder && !folder.entries[folder.next_job].through_link);
    if (!jobs.empty() && !jobs.front()->is_folder) files_ahead_.fetch_add(jobs.size(), std::memory_order_relaxed);
    if (skip_to_job(folder))
      std::push_heap(ready_.begin(), ready_.end(), LaterInWalk{});
    else
      ready_.pop_back();
  }

  // Takes a pending job; false when someone else has. A file taken counts
  // as ahead until it is handed out or its folder is dropped (counted here
  // unless the caller counts a whole take at once).
  bool claim(Entry& entry, bool count = true) {
    JobState pending = JobState::pending;
    if (!entry.state.compare_exchange_strong(pending, JobState::running, std::memory_order_relaxed)) return false;
    if (count && !entry.is_folder) files_ahead_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // Marks a job done, queues a folder's jobs and wakes the calling thread
  // if it waits for this entry. A worker that listed a folder takes its
  // next jobs under the same lock (into `next`), most often the first files
  // of that folder.
  void finish(const Job& job, std::vector<Entry*>* next = nullptr, std::shared_ptr<Folder>* next_owner = nullptr) {
    if (job.entry->is_folder) {
      // Done under the lock with its jobs queued: a drop sees a folder
      // either unlisted or listed with its jobs offered.
      std::lock_guard lock(mutex_);
      queue_children(job.entry->folder);
      job.entry->state.store(JobState::done, std::memory_order_seq_cst);
      if (next != nullptr && may_take()) next_jobs(*next, *next_owner);
    } else {
      // Its matches are held until the hand-out takes them; a drop that
      // came first or meanwhile gets them back here or there, not twice.
      const std::size_t found = job.entry->matches.size();
      if (found > 0) {
        matches_held_.fetch_add(found, std::memory_order_relaxed);
        job.entry->held.store(true, std::memory_order_seq_cst);
      }
      job.entry->state.store(JobState::done, std::memory_order_seq_cst);
      if (found > 0 && job.owner->dropped.load(std::memory_order_seq_cst) && job.entry->held.exchange(false))
        matches_held_.fetch_sub(found, std::memory_order_relaxed);
    }
    if (awaited_.load(std::memory_order_seq_cst) == job.entry) job.entry->state.notify_one();
  }

  // Whether a worker may take a job now. Needs the lock.
  bool may_take() const {
    // Once the matches handed out and held would reach the limit, the search
    // ends within the files already searched; the calling thread does what
    // is left before them itself.
    return !stopped_ && !ready_.empty() && files_ahead_.load(std::memory_order_relaxed) < files_ahead_limit &&
           matches_handed_.load(std::memory_order_relaxed) + matches_held_.load(std::memory_order_relaxed) <
               project_search_match_limit;
  }

  void work() {
    // A descriptor table of its own: opening and closing a file then takes
    // no lock shared with the other threads (the shared table's lock was
    // the most contended thing in a search). The copy of the process's
    // descriptors it starts with is closed at once, so none is held open
    // past its owner's close. Where this is not available, the shared
    // table serves, as each thread uses only the descriptors it opened.
    (void)::close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
    Scratch scratch(matcher_);
    std::vector<Entry*> jobs;
    std::vector<Entry*> next;
    std::shared_ptr<Folder> owner;
    std::shared_ptr<Folder> next_owner;
    while (true) {
      if (jobs.empty()) {
        owner.reset();
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopped_ || may_take(); });
        if (stopped_) return;
        next_jobs(jobs, owner);
        continue;
      }
      for (std::size_t index = 0; index < jobs.size(); ++index) {
        Job job{owner, jobs[index]};
        perform(job, scratch, index + 1 < jobs.size());
        finish(job, &next, &next_owner);
      }
      jobs.swap(next);
      next.clear();
      owner = std::move(next_owner);
      next_owner.reset();
    }
  }

  // Waits for an entry's job, doing it here when nobody has started it.
  // Called without the lock: a finished entry costs no locking, so the
  // calling thread does not contend with the workers for every file.
  void complete(const std::shared_ptr<Folder>& owner, Entry& entry) {
    if (claim(entry)) {
      Job job{owner, &entry};
      perform(job, own_scratch_, false);
      finish(job);
      return;
    }
    awaited_.store(&entry, std::memory_order_seq_cst);
    for (JobState seen; (seen = entry.state.load(std::memory_order_seq_cst)) != JobState::done;)
      entry.state.wait(seen, std::memory_order_seq_cst);
    awaited_.store(nullptr, std::memory_order_relaxed);
  }

  // Drops a folder the walk does not enter; its files taken no longer
  // count as ahead. Needs the lock.
  void drop(Folder& folder) {
    folder.dropped = true;
    for (Entry& entry : folder.entries) {
      // An unfinished folder's listing is still being written: only its
      // mark is set, and it queues nothing once done.
      if (entry.is_folder && entry.state.load() != JobState::done)
        entry.folder->dropped = true;
      else if (entry.is_folder)
        drop(*entry.folder);
      else if (entry.state.load() != JobState::pending)
        files_ahead_.fetch_sub(1, std::memory_order_relaxed);
      if (!entry.is_folder && entry.held.exchange(false))
        matches_held_.fetch_sub(entry.matches.size(), std::memory_order_relaxed);
    }
  }

  void hand_out(const std::function<bool(SearchMatch&&)>& on_match) {
    auto root = std::make_shared<Folder>();
    root->path = request_.workspace_root;
    Entry root_entry;
    root_entry.is_folder = true;
    root_entry.folder = root;
    complete(nullptr, root_entry);
    if (!root->readable) {
      failure_ = "Failed to read " + text::lossy_utf8(root->path) + ": " + root->error;
      return;
    }
    bounds_.first_listing(root->device, root->inode);

    struct Level {
      std::shared_ptr<Folder> folder;
      std::size_t next = 0;
    };
    std::vector<Level> levels;
    levels.push_back(Level{root, 0});
    std::size_t handed_out = 0;
    while (!levels.empty()) {
      if (stopping()) return;
      Level& level = levels.back();
      if (level.next == level.folder->entries.size()) {
        levels.pop_back();
        continue;
      }
      std::shared_ptr<Folder> owner = level.folder;
      Entry& entry = owner->entries[level.next++];
      if (!entry.is_folder) {
        complete(owner, entry);
        if (files_ahead_.fetch_sub(1, std::memory_order_relaxed) == files_ahead_limit) {
          std::lock_guard lock(mutex_);
          work_ready_.notify_all();
        }
        std::vector<SearchMatch> matches = std::move(entry.matches);
        matches_handed_.fetch_add(matches.size(), std::memory_order_relaxed);
        if (entry.held.exchange(false)) matches_held_.fetch_sub(matches.size(), std::memory_order_relaxed);
        for (SearchMatch& match : matches) {
          ++handed_out;
          if (!on_match(std::move(match)) || handed_out >= project_search_match_limit) return;
        }
        continue;
      }
      if (entry.through_link) {
        // Listed only now, so a folder seen before is not listed again.
        struct stat status {};
        if (::stat(entry.folder->path.c_str(), &status) != 0 || !bounds_.first_listing(status.st_dev, status.st_ino))
          continue;
        complete(owner, entry);
      } else {
        complete(owner, entry);
        if (!entry.folder->readable || !bounds_.first_listing(entry.folder->device, entry.folder->inode)) {
          std::lock_guard lock(mutex_);
          drop(*entry.folder);
          entry.folder.reset();
          continue;
        }
      }
      // A folder below the start that cannot be listed is skipped.
      if (!entry.folder->readable) continue;
      levels.push_back(Level{std::move(entry.folder), 0});
    }
  }

  const ProjectTextSearchRequest& request_;
  const SearchMatcher& matcher_;
  const std::function<bool()>& should_stop_;
  ProjectWalkBounds bounds_;  // its listed folders are the calling thread's
  Scratch own_scratch_{matcher_};
  SpinningMutex mutex_;
  std::condition_variable_any work_ready_;
  std::atomic<std::uint64_t> folder_ids_{1};    // the start folder's is 0
  std::vector<std::shared_ptr<Folder>> ready_;  // folders with jobs left, a heap by LaterInWalk
  std::atomic<std::size_t> matches_held_{0};    // in searched files not handed out
  std::atomic<std::size_t> matches_handed_{0};  // handed out
  std::atomic<std::size_t> files_ahead_{0};     // files taken and not yet handed out
  std::atomic<const Entry*> awaited_{nullptr};  // the entry the calling thread waits for
  bool stopped_ = false;
  std::atomic<bool> stopped_flag_{false};
  std::string failure_;
};

}  // namespace

Result<void> search_project_files(const ProjectTextSearchRequest& request,
                                  const std::function<bool(SearchMatch&&)>& on_match,
                                  const std::function<bool()>& should_stop) {
  auto matcher = TRY(build_search_matcher(request.query, MatcherOptions{request.case_sensitive, false, false, true}));
  std::string canonical_root = TRY(resolve_canonical_root(request.workspace_root));
  auto outcome = OrderedProjectSearch(request, matcher, should_stop, std::move(canonical_root)).run(on_match);
  release_freed_memory();
  return outcome;
}

Result<ProjectStream> start_project_stream(SearchState& state, const std::string& search_id) {
  auto streams = TRY(state.streams.lock());
  ProjectStream stream{search_id, std::make_shared<std::atomic<bool>>(false)};
  if (streams->cancelled_before_start.erase(search_id) > 0) stream.cancel->store(true);
  auto& ended = streams->ended;
  ended.erase(std::remove(ended.begin(), ended.end(), search_id), ended.end());
  streams->running[search_id] = stream.cancel;
  return stream;
}

void end_project_stream(SearchState& state, const ProjectStream& stream) {
  auto streams = state.streams.lock();
  if (!streams.ok()) return;
  auto& registry = **streams;
  auto running = registry.running.find(stream.search_id);
  if (running != registry.running.end() && running->second == stream.cancel) registry.running.erase(running);
  registry.ended.push_back(stream.search_id);
  if (registry.ended.size() > ended_streams_kept) registry.ended.pop_front();
}

Result<void> cancel_project_stream(SearchState& state, const std::string& search_id) {
  auto streams = TRY(state.streams.lock());
  auto running = streams->running.find(search_id);
  if (running != streams->running.end()) {
    running->second->store(true);
  } else if (std::find(streams->ended.begin(), streams->ended.end(), search_id) == streams->ended.end()) {
    streams->cancelled_before_start.insert(search_id);
  }
  return {};
}

}  // namespace tovrane::search
