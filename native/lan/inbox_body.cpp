#include "lan/inbox_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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
  std::shared_ptr<const InboxBody> body;
  std::vector<std::size_t> lengths;
  off_t at = 0;
  for (const auto& file : transfer.files) {
    lengths.push_back(file.bytes.size());
    for (std::size_t done = 0; done < file.bytes.size();) {
      const ssize_t written = ::pwrite(descriptor, file.bytes.data() + done, file.bytes.size() - done, at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int number = written < 0 ? errno : ENOSPC;
        ::close(descriptor);
        return make_error(platform::os_error_text(number));
      }
      done += static_cast<std::size_t>(written);
      at += written;
    }
  }
  body.reset(new InboxBody(descriptor, std::move(lengths)));
  for (auto& file : transfer.files) std::vector<std::uint8_t>().swap(file.bytes);
  return body;
}

Result<void> InboxBody::load_into(LanShareTransfer& transfer) const {
  off_t at = 0;
  for (std::size_t index = 0; index < transfer.files.size() && index < lengths_.size(); ++index) {
    auto& bytes = transfer.files[index].bytes;
    bytes.resize(lengths_[index]);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t got = ::pread(descriptor_, bytes.data() + done, bytes.size() - done, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return make_error(platform::os_error_text(got < 0 ? errno : EIO));
      done += static_cast<std::size_t>(got);
      at += got;
    }
  }
  return {};
}

}  // namespace tovrane::lan
