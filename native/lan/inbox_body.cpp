/*
 * Moves a transfer's contents to an unnamed file and back. store() writes the pieces end to end in
 * the order of each_content and notes their lengths; load_into() walks the same order and cuts the
 * file up by those lengths. The transfer must therefore keep its number of files and the presence
 * of code_language in between.
 */
#include "lan/inbox_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "platform/os_error.hpp"

namespace tovrane::lan {

namespace {

Result<int> open_unnamed_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  int descriptor = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor >= 0) return descriptor;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = std::string(folder) + "/tovrane-inbox-XXXXXX";
  descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) return make_error(platform::os_error_text(errno));
  ::unlink(name.c_str());
  return descriptor;
}

}  // namespace

InboxBody::~InboxBody() { ::close(descriptor_); }

Result<std::shared_ptr<const InboxBody>> InboxBody::store(LanShareTransfer& transfer) {
  const int descriptor = TRY(open_unnamed_file());
  std::vector<std::size_t> lengths;
  off_t at = 0;
  int failure = 0;
  each_content(transfer, [&](const auto& part) {
    lengths.push_back(part.size());
    const auto* data = reinterpret_cast<const char*>(part.data());
    for (std::size_t done = 0; failure == 0 && done < part.size();) {
      const ssize_t written = ::pwrite(descriptor, data + done, part.size() - done, at);
      // A signal before any byte was written is no failure; at and done have not moved, so the
      // same piece is tried again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failure = written < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(written);
      at += written;
    }
  });
  if (failure != 0) {
    ::close(descriptor);
    return make_error(platform::os_error_text(failure));
  }
  // From here the body's destructor closes the descriptor; the failure path above closes it by
  // hand.
  std::shared_ptr<const InboxBody> body(new InboxBody(descriptor, std::move(lengths)));
  // Swapping with an empty temporary frees the storage, which clear() could keep. It comes after
  // the failure check, so a failed write leaves the transfer whole.
  each_content(transfer, [](auto& part) { std::remove_reference_t<decltype(part)>().swap(part); });
  return body;
}

Result<void> InboxBody::load_into(LanShareTransfer& transfer) const {
  off_t at = 0;
  std::size_t index = 0;
  int failure = 0;
  each_content(transfer, [&](auto& part) {
    if (failure != 0 || index >= lengths_.size()) return;
    part.resize(lengths_[index++]);
    auto* data = reinterpret_cast<char*>(part.data());
    for (std::size_t done = 0; done < part.size();) {
      const ssize_t got = ::pread(descriptor_, data + done, part.size() - done, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // End of file before the noted length sets no errno, so it is reported as EIO.
        failure = got < 0 ? errno : EIO;
        return;
      }
      done += static_cast<std::size_t>(got);
      at += got;
    }
  });
  if (failure != 0) return make_error(platform::os_error_text(failure));
  return {};
}

}  // namespace tovrane::lan
