// Records the application frame answers with.
#pragma once

#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "records/record.hpp"

namespace tovrane::app {

struct ReleaseTarget {
  std::string target;
  std::string arch;
  static constexpr std::string_view record_name = "ReleaseTarget";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(ReleaseTarget, (), (target, arch))

struct VibeTitlebarGeometry {
  double left_inset = 0;
  double width = 0;
  double top_inset = 0;
  double bottom_inset = 0;
  double height = 0;
  static constexpr std::string_view record_name = "VibeTitlebarGeometry";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(VibeTitlebarGeometry, (), (left_inset, width, top_inset, bottom_inset, height))

struct OpenPathRequest {
  std::string path;
  bool is_directory = false;
  std::optional<std::string> parent;
  static constexpr std::string_view record_name = "OpenPathRequest";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(OpenPathRequest, (), (path, is_directory, parent))

}  // namespace tovrane::app
