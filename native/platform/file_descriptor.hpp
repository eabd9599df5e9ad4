// FileDescriptor: owns one open descriptor and closes it when it goes, so
// every early return of a folder or file read releases what it opened.
// A negative value owns nothing.
#pragma once

#include <unistd.h>

namespace tovrane::platform {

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
