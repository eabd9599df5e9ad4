// Semantic Versioning 2.0.0 precedence: major.minor.patch compared as
// numbers, a pre-release ranks below its release, pre-release identifiers
// compare numerically when both are numeric and as text otherwise (numeric
// below text), a shorter identifier list ranks lower; build metadata is
// ignored. Parsing is strict: exactly "MAJOR.MINOR.PATCH[-PRE][+BUILD]" as
// the standard writes it ("v1.0.0", "1.0", "01.0.0" and "1.0.0+" are no
// versions). A text that does not parse is never newer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// <0, 0, >0 like strcmp.
int compare_versions(const SemanticVersion& left, const SemanticVersion& right);
// True only when candidate parses and is strictly greater than current.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace tovrane::shell
