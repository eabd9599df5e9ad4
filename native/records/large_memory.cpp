/*
 * Asks the kernel for huge pages over the 2 MiB aligned middle of a buffer, then backs the small
 * pages at both ends; refusals are ignored, since they cost only speed.
 */
#include "records/large_memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tovrane::records {

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
constexpr std::uintptr_t small_page = 4096;

void populate(std::uintptr_t from, std::uintptr_t to) {
#if defined(MADV_POPULATE_WRITE)
  // Older systems refuse it; the pages then come one fault at a time.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward: 6 MiB starting at 3 MiB gives from 4 to 8 MiB, leaving 1 MiB at each end for
  // populate.
  const std::uintptr_t from = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t to = (start + size) & ~(huge_page - 1);
  if (to <= from) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  populate(start & ~(small_page - 1), from);
  populate(to, (start + size + small_page - 1) & ~(small_page - 1));
}

}  // namespace tovrane::records
