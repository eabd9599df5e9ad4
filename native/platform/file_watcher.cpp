// The recursive inotify watcher; rules in file_watcher.hpp.
#include "platform/file_watcher.hpp"
#include "platform/file_reading.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/os_error.hpp"

namespace tovrane::platform {

namespace {

constexpr std::uint32_t change_mask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

bool lies_in(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

}  // namespace

struct RecursiveWatcher::Core {
  int inotify = -1;
  int wake = -1;
  Callback callback;
  SkipFolder skip_folder;
  std::atomic<bool> stopping{false};
  std::thread thread;

  struct Folder {
    std::filesystem::path path;
    bool is_root = false;
  };
  mutable std::mutex mutex;
  std::unordered_map<int, Folder> folders;  // watch descriptor -> watched item
  bool limit_reported = false;
  // A folder's old name whose new name has not arrived yet. Its watches
  // follow the folder (they belong to its inode) and only need new paths;
  // if no new name inside the tree follows, the folder left the tree.
  struct PendingMove {
    std::uint32_t cookie = 0;
    std::filesystem::path path;
  };
  std::optional<PendingMove> pending_move;

  ~Core() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  void report_limit_once(const std::filesystem::path& where) {
    if (limit_reported) return;
    limit_reported = true;
    std::fprintf(stderr,
                 "[Watcher] The system's limit of file watches is reached at %s; folders below it are not "
                 "watched (raise fs.inotify.max_user_watches to watch them)\n",
                 where.c_str());
  }

  // Adds watches for top and the folders below it; with report_contents,
  // every entry found below top is appended as created. Caller holds mutex.
  Result<void> add_tree(const std::filesystem::path& top, bool is_root, bool report_contents,
                        std::vector<WatchEvent>& found) {
    std::vector<std::filesystem::path> pending{top};
    bool first = true;
    while (!pending.empty()) {
      std::filesystem::path folder = std::move(pending.back());
      pending.pop_back();
      std::uint32_t mask = change_mask;
      if (!(first && is_root)) mask |= IN_ONLYDIR | IN_DONT_FOLLOW;
      int descriptor = ::inotify_add_watch(inotify, folder.c_str(), mask);
      if (descriptor < 0) {
        int error = errno;
        if (error == ENOSPC) {
          report_limit_once(folder);
          return {};
        }
        if (first && is_root) return make_error(os_error_text(error));
        first = false;
        continue;
      }
      folders[descriptor] = Folder{folder, first && is_root};
      first = false;

      // A file root, or a folder we may not read, lists nothing.
      list_folder(folder, [&](const FolderEntry& entry) {
        const bool is_folder = entry.resolved_kind() == EntryKind::folder;
        if (is_folder && skip_folder && skip_folder(entry.name)) return true;
        std::filesystem::path child = folder / entry.name;
        if (report_contents) found.push_back(WatchEvent{WatchEventKind::created, {child}, {}});
        if (is_folder) pending.push_back(std::move(child));
        return true;
      });
    }
    return {};
  }

  // Forgets the watches of folder and everything below it. Caller holds mutex.
  void forget_tree(const std::filesystem::path& folder) {
    const std::string& prefix = folder.native();
    for (auto at = folders.begin(); at != folders.end();) {
      if (!at->second.is_root && lies_in(at->second.path.native(), prefix)) {
        ::inotify_rm_watch(inotify, at->first);
        at = folders.erase(at);
      } else {
        ++at;
      }
    }
  }

  // Gives the watches of folder and everything below it the paths below
  // destination. Caller holds mutex.
  void relocate_tree(const std::filesystem::path& folder, const std::filesystem::path& destination) {
    const std::string& prefix = folder.native();
    for (auto& [descriptor, watched] : folders) {
      if (watched.is_root || !lies_in(watched.path.native(), prefix)) continue;
      std::string rest = watched.path.native().substr(prefix.size());
      watched.path = destination.native() + rest;
    }
  }

  // A folder moved out of the tree: its watches go. Caller holds mutex.
  void settle_pending_move() {
    if (!pending_move) return;
    forget_tree(pending_move->path);
    pending_move.reset();
  }

  // Turns one kernel event into the events to deliver. Caller holds mutex.
  void translate(const inotify_event& raw, std::vector<WatchEvent>& out) {
    bool completes_move = pending_move && (raw.mask & IN_MOVED_TO) && raw.cookie == pending_move->cookie;
    if (pending_move && !completes_move) settle_pending_move();
    if (raw.mask & IN_Q_OVERFLOW) {
      out.push_back(WatchEvent{WatchEventKind::other, {}, "the kernel's event queue overflowed; changes were lost"});
      return;
    }
    auto found = folders.find(raw.wd);
    if (found == folders.end()) return;
    if (raw.mask & IN_IGNORED) {
      folders.erase(found);
      return;
    }
    const Folder watched = found->second;
    std::filesystem::path path = raw.len > 0 ? watched.path / raw.name : watched.path;
    std::string_view name = raw.len > 0 ? std::string_view(raw.name) : std::string_view();
    bool is_folder = (raw.mask & IN_ISDIR) != 0;
    bool entered = is_folder && !(skip_folder && skip_folder(name));

    if (raw.mask & IN_CREATE) {
      out.push_back(WatchEvent{WatchEventKind::created, {path}, {}});
      if (entered) {
        std::vector<WatchEvent> contents;
        (void)add_tree(path, false, true, contents);
        for (auto& event : contents) out.push_back(std::move(event));
      }
    }
    if (raw.mask & IN_MOVED_FROM) {
      if (is_folder) pending_move = PendingMove{raw.cookie, path};
      out.push_back(WatchEvent{WatchEventKind::renamed_from, {path}, {}});
    }
    if (raw.mask & IN_MOVED_TO) {
      out.push_back(WatchEvent{WatchEventKind::renamed_to, {path}, {}});
      if (completes_move && entered) {
        relocate_tree(pending_move->path, path);
        pending_move.reset();
      } else if (completes_move) {
        settle_pending_move();  // moved under a name that is not watched
      } else if (entered) {
        std::vector<WatchEvent> ignored;
        (void)add_tree(path, false, false, ignored);
      }
    }
    if (raw.mask & IN_MODIFY) out.push_back(WatchEvent{WatchEventKind::modified_data, {path}, {}});
    if (raw.mask & IN_ATTRIB) out.push_back(WatchEvent{WatchEventKind::modified_metadata, {path}, {}});
    if (raw.mask & IN_DELETE) {
      if (is_folder) forget_tree(path);
      out.push_back(WatchEvent{WatchEventKind::removed, {path}, {}});
    }
    // A folder below the root reports its own removal through its parent.
    if ((raw.mask & IN_DELETE_SELF) && watched.is_root) out.push_back(WatchEvent{WatchEventKind::removed, {path}, {}});
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd waits[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stopping.load()) {
      int timeout = -1;
      {
        std::lock_guard guard(mutex);
        if (pending_move) timeout = 20;  // the new name normally follows at once
      }
      int ready = ::poll(waits, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        std::lock_guard guard(mutex);
        settle_pending_move();
        continue;
      }
      if (waits[1].revents != 0 || stopping.load()) break;
      ssize_t length = ::read(inotify, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        break;
      }
      std::vector<WatchEvent> events;
      {
        std::lock_guard guard(mutex);
        for (char* at = buffer; at < buffer + length;) {
          const auto* raw = reinterpret_cast<const inotify_event*>(at);
          translate(*raw, events);
          at += sizeof(inotify_event) + raw->len;
        }
      }
      for (const auto& event : events) {
        if (stopping.load()) return;
        callback(event);
      }
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(Callback callback, SkipFolder skip_folder) {
  auto core = std::make_shared<Core>();
  core->callback = std::move(callback);
  core->skip_folder = std::move(skip_folder);
  core->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core->inotify < 0) return make_error(os_error_text(errno));
  core->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->wake < 0) return make_error(os_error_text(errno));
  // The thread keeps the core alive, so a watcher dropped from inside its
  // own callback can let the thread finish on its own.
  core->thread = std::thread([core] { core->run(); });
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(core));
}

RecursiveWatcher::~RecursiveWatcher() {
  core_->stopping.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(core_->wake, &one, sizeof one);
  if (core_->thread.get_id() == std::this_thread::get_id())
    core_->thread.detach();
  else if (core_->thread.joinable())
    core_->thread.join();
}

Result<void> RecursiveWatcher::watch(const std::filesystem::path& path) {
  std::vector<WatchEvent> ignored;
  std::lock_guard guard(core_->mutex);
  return core_->add_tree(path, true, false, ignored);
}

std::size_t RecursiveWatcher::watch_count() const {
  std::lock_guard guard(core_->mutex);
  return core_->folders.size();
}

}  // namespace tovrane::platform
