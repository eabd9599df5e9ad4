/*
 * Parses version texts and ranks them for is_newer_version. Parsing cuts off the build part, then
 * the pre-release, and reads three numbers from what is left; a fault in any piece gives no
 * version. compare_versions relies on the parser having refused leading zeros in numeric
 * identifiers.
 */
#include "shell/semantic_version.hpp"

#include <charconv>

namespace tovrane::shell {

namespace {

bool numeric(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<unsigned long long> number(std::string_view text) {
  if (!numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value too large for unsigned long long as an error, so such a version is
  // refused, not wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  // "01" is refused, while "0" and "01a" pass.
  return !(numeric(text) && text.size() > 1 && text[0] == '0');
}

bool build_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // The build part goes first because it may hold a dash: in "1.0.0+a-b" the dash would otherwise
  // start a pre-release. A second "+" stays in the build part and fails its character check.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    // Build metadata: dot-separated identifiers, none empty.
    std::string_view build = text.substr(plus + 1);
    for (;;) {
      auto dot = build.find('.');
      if (!build_identifier(build.substr(0, dot))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      build.remove_prefix(dot + 1);
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemanticVersion version;
  unsigned long long* parts[] = {&version.major, &version.minor, &version.patch};
  for (int index = 0; index < 3; ++index) {
    auto dot = text.find('.');
    if ((index < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[index] = *value;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    std::string_view part = pre.substr(0, dot);
    if (!identifier(part)) return std::nullopt;
    version.pre_release.emplace_back(part);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Without this, a trailing dot as in "1.0.0-rc." would end the loop as if the list were
    // complete.
    if (pre.empty()) return std::nullopt;
  }
  return version;
}

int compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
  auto order = [](unsigned long long a, unsigned long long b) { return a < b ? -1 : a > b ? 1 : 0; };
  // A non-zero order counts as true, so the first differing number decides.
  if (int c = order(left.major, right.major)) return c;
  if (int c = order(left.minor, right.minor)) return c;
  if (int c = order(left.patch, right.patch)) return c;
  if (left.pre_release.empty() || right.pre_release.empty())
    return left.pre_release.empty() == right.pre_release.empty() ? 0 : left.pre_release.empty() ? 1 : -1;
  for (std::size_t i = 0; i < left.pre_release.size() && i < right.pre_release.size(); ++i) {
    const auto& a = left.pre_release[i];
    const auto& b = right.pre_release[i];
    bool a_numeric = numeric(a), b_numeric = numeric(b);
    if (a_numeric && b_numeric) {
      // With no leading zeros, more digits means a larger number: "10" beats "2". Equal lengths
      // compare correctly as text, so identifiers of any length work without overflow.
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (int c = a.compare(b)) return c < 0 ? -1 : 1;
    } else if (a_numeric != b_numeric) {
      return a_numeric ? -1 : 1;
    } else if (int c = a.compare(b)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so "1.0.0-alpha" ranks below "1.0.0-alpha.1".
  return order(left.pre_release.size(), right.pre_release.size());
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto newer = parse_semantic_version(candidate);
  auto running = parse_semantic_version(current);
  return newer && running && compare_versions(*newer, *running) > 0;
}

}  // namespace tovrane::shell
