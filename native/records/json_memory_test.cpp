// What reading a document into values really takes from the heap, measured
// by counting every allocation of this test program: the peak stays within
// the reader's bound of 16 times the text plus 4 MiB, whatever the shape,
// and the usual shapes are read rather than refused.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "records/json.hpp"
#include "records/text_reader.hpp"

namespace {

std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

// The heap's own cost of a block: its usable size, a header, 16-byte steps.
std::size_t block_bytes(void* block) {
  return std::max<std::size_t>(32, (::malloc_usable_size(block) + 8 + 15) & ~std::size_t{15});
}

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  std::size_t now = heap_in_use.fetch_add(block_bytes(block)) + block_bytes(block);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void counted_free(void* block) {
  if (block == nullptr) return;
  heap_in_use.fetch_sub(block_bytes(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { counted_free(block); }
void operator delete[](void* block) noexcept { counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_free(block); }

namespace tovrane::records {
namespace {

std::string repeated(std::string_view open, std::string_view element, std::size_t count, std::string_view close) {
  std::string text(open);
  text.reserve(open.size() + count * (element.size() + 1) + close.size());
  for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += element;
  return text += close;
}

TEST(JsonMemory, ReadingPeaksWithinTheBound) {
  constexpr std::size_t text_size = 3 << 20;
  struct Shape {
    std::string_view element;
    bool read;  // must be read, not refused
  };
  const Shape shapes[] = {
      {"0", true},
      {"\"ab\"", true},
      {"{\"name\":\"value\"}", true},
      {"\"a sentence longer than the inline size\"", true},
      {"[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", true},
      {"[]", true},
      {"{}", true},
      {"\"a\"", false},
      {"[[]]", false},
      {"[[[]]]", false},
      {"[0]", false},
      {"{\"a\":0}", false},
      {"[[[[0]]]]", false},
  };
  for (const Shape& shape : shapes) {
    const std::string text = repeated("[", shape.element, text_size / (shape.element.size() + 1), "]");
    const std::size_t bound = TextReader::value_memory_factor * text.size() + TextReader::value_memory_floor;
    const std::size_t before = heap_in_use.load();
    heap_peak.store(before);
    {
      auto parsed = parse(text);
      EXPECT_TRUE(parsed.ok() || !shape.read) << shape.element << ": " << parsed.error();
      EXPECT_TRUE(parsed.ok() || parsed.error().starts_with("document too large to hold as values")) << parsed.error();
    }
    EXPECT_LE(heap_peak.load() - before, bound) << std::string(shape.element) << " peaked at "
                                                << (heap_peak.load() - before) / text.size() << " times its text";
  }

  // One object of many keys, distinct or repeated, and the merging they need.
  std::string keys = "{";
  for (std::size_t i = 0; keys.size() < text_size; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  keys += "}";
  for (const std::string& text : {keys, repeated("{", "\"a\":0", text_size / 6, "}")}) {
    const std::size_t bound = TextReader::value_memory_factor * text.size() + TextReader::value_memory_floor;
    const std::size_t before = heap_in_use.load();
    heap_peak.store(before);
    (void)parse(text);
    EXPECT_LE(heap_peak.load() - before, bound) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace tovrane::records
