// A repeated key keeps its first place and takes the last value: the rule
// of every JSON object and string map read here. Keys are hashed, so a
// message with many keys costs time linear in their number.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrane::records::detail {

// members: a vector of (std::string key, value) pairs in reading order.
template <class Members>
void merge_repeated_keys(Members& members) {
  const std::size_t count = members.size();
  if (count < 2) return;
  std::vector<std::size_t> slot(count);
  std::size_t kept = 0;
  {
    std::unordered_map<std::string_view, std::size_t> first_place;
    first_place.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto [found, inserted] = first_place.try_emplace(members[i].first, kept);
      if (inserted) ++kept;
      slot[i] = found->second;
    }
  }
  if (kept == count) return;
  // In order, a first appearance moves down to its slot (everything below
  // it is already placed) and a repeat hands its value to the kept member.
  std::size_t placed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (slot[i] == placed) {
      if (i != placed) members[placed] = std::move(members[i]);
      ++placed;
    } else {
      members[slot[i]].second = std::move(members[i].second);
    }
  }
  members.resize(kept);
}

}  // namespace tovrane::records::detail
