#include "records/large_memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tovrane::records {

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

}  // namespace

void advise_huge_pages(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t to = (start + size) & ~(huge_page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace tovrane::records
