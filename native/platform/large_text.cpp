/*
 * Hands the text and size straight to records::reserve_large, adding nothing itself.
 */
#include "platform/large_text.hpp"

#include "records/large_memory.hpp"

namespace tovrane::platform {

void reserve_large_text(std::string& text, std::size_t size) { records::reserve_large(text, size); }

}  // namespace tovrane::platform
