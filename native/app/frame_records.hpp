// Records the application frame answers with.
#pragma once

#include <cstdint>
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

// The mark that a run is under way ("{pid}.session.json").
struct SessionMarker {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;
  std::string app_version;
  static constexpr std::string_view record_name = "SessionMarker";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(SessionMarker, (), (pid, started_at, app_version))

// One failure caught during a run ("{pid}.panic.json", "{pid}.error.json").
struct CaughtFailure {
  std::string kind;
  std::string message;
  std::optional<std::string> stack;
  std::uint64_t occurred_at = 0;
  static constexpr std::string_view record_name = "CaughtFailure";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(CaughtFailure, (), (kind, message, stack, occurred_at))

// The failure of an earlier run that ended without a clean exit.
struct PreviousCrash {
  std::string kind;
  std::string message;
  std::optional<std::string> stack;
  std::uint64_t occurred_at = 0;
  std::uint64_t started_at = 0;
  std::optional<std::string> app_version;
  static constexpr std::string_view record_name = "PreviousCrash";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(PreviousCrash, (), (kind, message, stack, occurred_at, started_at, app_version))

// instruction: what the user does next; it names the PATH line to add when
// the launcher's folder is not on this process's PATH (the user's PATH is
// never rewritten).
struct CliInstallResult {
  std::string path;
  std::string instruction;
  static constexpr std::string_view record_name = "CliInstallResult";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(CliInstallResult, (), (path, instruction))

}  // namespace tovrane::app
