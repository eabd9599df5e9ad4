#include "platform/large_text.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tovrane::platform {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

void reserve_large_text(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  text.reserve(size);
  if (size < 2 * huge_page) return;
  // Only whole huge pages inside the reserved space.
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t from = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t to = (start + text.capacity()) & ~(huge_page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace tovrane::platform
