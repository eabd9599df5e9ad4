/*
 * Gets a document's address space from mmap and returns it with munmap, so that data_ and
 * capacity_ together describe one mapping with one owner, passed on by moves and ended by
 * release().
 */
#include "lan/document_buffer.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os_error.hpp"

namespace tovrane::lan {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

Result<DocumentBuffer> DocumentBuffer::reserve(std::size_t capacity) {
  DocumentBuffer buffer;
  // mmap refuses a length of zero, so the answer here is a buffer with null data_ and no room.
  if (capacity == 0) return buffer;
  void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return make_error(platform::os_error_text(errno));
  buffer.data_ = static_cast<char*>(mapped);
  buffer.capacity_ = capacity;
  // Only whole huge pages past the first 2 MiB; a refusal just means small
  // pages.
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data_);
  // Rounds up after skipping 2 MiB: a start 1 MiB past a boundary gives a range from 3 MiB into
  // the buffer, and with 8 MiB of capacity it ends 7 MiB in.
  const std::uintptr_t from = (start + huge_page + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t to = (start + capacity) & ~(huge_page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  return buffer;
}

DocumentBuffer::~DocumentBuffer() { release(); }

DocumentBuffer::DocumentBuffer(DocumentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DocumentBuffer& DocumentBuffer::operator=(DocumentBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void DocumentBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tovrane::lan
