// Room for a text of many megabytes reserved at once. Fresh memory is
// backed page by page as it is first written; past a few MiB the reserved
// space asks for huge pages, so writing it costs a few page faults instead
// of thousands (a refusal just means small pages).
#pragma once

#include <cstddef>
#include <string>

namespace tovrane::platform {

void reserve_large_text(std::string& text, std::size_t size);

}  // namespace tovrane::platform
