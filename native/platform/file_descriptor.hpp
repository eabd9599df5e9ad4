// FileDescriptor: owns one open descriptor and closes it when it goes, so
// every early return of a folder or file read releases what it opened.
// A negative value owns nothing.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace tovrane::platform {

// For descriptors a library opens without O_CLOEXEC (Asio's sockets): a
// program we start must never hold the door's socket or its connections.
inline void set_close_on_exec(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int value) : value_(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return value_; }
  // Closes early; the destructor then has nothing left to do.
  void close() {
    if (value_ >= 0) ::close(value_);
    value_ = -1;
  }

 private:
  int value_;
};

}  // namespace tovrane::platform
