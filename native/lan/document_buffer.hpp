// The bytes of one received document. The whole limit is reserved at once as
// address space, and memory backs it only as bytes arrive, so a document of
// many megabytes is never copied or zero-filled while it grows. Past its
// first 2 MiB the space asks for huge pages: a transfer then costs a few
// page faults instead of thousands, while a short message stays small.
// A buffer can be emptied and filled again: its memory is then already
// backed, which saves the page faults of a fresh one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace tovrane::lan {

class DocumentBuffer {
 public:
  DocumentBuffer() = default;
  // Room for `capacity` bytes; the error is the system's text.
  static Result<DocumentBuffer> reserve(std::size_t capacity);
  ~DocumentBuffer();
  DocumentBuffer(DocumentBuffer&& other) noexcept;
  DocumentBuffer& operator=(DocumentBuffer&& other) noexcept;
  DocumentBuffer(const DocumentBuffer&) = delete;
  DocumentBuffer& operator=(const DocumentBuffer&) = delete;

  // Where the next bytes go, and how many still fit.
  char* space() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  // Counts `count` bytes written at space() as part of the document.
  void commit(std::size_t count) { size_ += count; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Forgets the bytes and keeps the memory for the next document.
  void clear() { size_ = 0; }
  std::string_view text() const { return {data_, size_}; }
  // Gives the memory back at once.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tovrane::lan
