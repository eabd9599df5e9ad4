// Room of many megabytes reserved at once. Fresh memory is backed page by
// page as it is first written; past a few MiB the reserved space asks for
// huge pages, so writing it costs a few page faults instead of thousands
// (a refusal just means small pages). The small pages at either end, which
// huge pages cannot cover, are backed at once with one call: a fault per
// page costs far more on a busy system. The room is meant to be written
// nearly whole. Large texts and transfers are written into such room.
#pragma once

#include <cstddef>

namespace tovrane::records {

// Below this, small pages are cheap enough.
inline constexpr std::size_t large_memory_bytes = std::size_t{4} << 20;

// Asks for huge pages over the whole huge pages inside [data, data + size)
// and backs the small pages around them now.
void advise_huge_pages(const void* data, std::size_t size);

// Reserves room for `size` elements of a string or a byte vector, with huge
// pages when it is large.
template <class Container>
void reserve_large(Container& container, std::size_t size) {
  if (size <= container.capacity()) return;
  container.reserve(size);
  if (size * sizeof(*container.data()) >= large_memory_bytes)
    advise_huge_pages(container.data(), container.capacity() * sizeof(*container.data()));
}

}  // namespace tovrane::records
