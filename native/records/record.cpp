// Non-template parts of the record layer: key derivation and the string map.
#include "records/record.hpp"

namespace tovrane::records {

// Each "_" is dropped and the letter after it raised; the first letter stays
// lower-case.
std::string camel_case_key(std::string_view member_name) {
  std::string key;
  key.reserve(member_name.size());
  bool raise_next = false;
  for (const char c : member_name) {
    if (c == '_') {
      raise_next = !key.empty();
      continue;
    }
    key.push_back(raise_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    raise_next = false;
  }
  if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z') key[0] = static_cast<char>(key[0] - 'A' + 'a');
  return key;
}

std::string path_text_problem(std::string_view text, bool resolving) {
  for (const char c : text) {
    if (c == '\0') return "invalid value: path contains a NUL character";
    if (resolving && static_cast<unsigned char>(c) < 0x20)
      return "invalid value: path contains a control character, which a file name cannot hold";
  }
  return {};
}

const std::string* StringMap::find(std::string_view key) const {
  for (const auto& entry : entries)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

void StringMap::set(std::string key, std::string value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::move(key), std::move(value));
}

}  // namespace tovrane::records
