// Records of the editor services: the language-server paths and the
// Python check's diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "records/record.hpp"

namespace tovrane::editor {

struct BundledLspPaths {
  std::optional<std::string> server_path;
  std::optional<std::string> bridge_path;
  static constexpr std::string_view record_name = "BundledLspPaths";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(BundledLspPaths, (), (server_path, bridge_path))

// 1-based; the checker writes 1 for a missing line or column, the start
// line for a missing end line and the column plus one for a missing end.
struct SyntaxDiagnostic {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  static constexpr std::string_view record_name = "SyntaxDiagnostic";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(SyntaxDiagnostic, (), (message, line, column, end_line, end_column))

}  // namespace tovrane::editor
