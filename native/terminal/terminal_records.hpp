// The records of terminal sessions and Git-hosting credentials as they cross
// the command surface: the listing element, the output event's payload and
// the credential status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "records/record.hpp"

namespace tovrane::terminal {

struct TerminalSessionInfo {
  std::string id;
  static constexpr std::string_view record_name = "TerminalSessionInfo";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(TerminalSessionInfo, (), (id))

// Payload of "terminal-raw-output": never empty text, sequences from 1.
struct TerminalOutputChunk {
  std::string id;
  std::string data;
  records::u64 sequence = 0;
  static constexpr std::string_view record_name = "TerminalOutputChunk";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(TerminalOutputChunk, (), (id, data, sequence))

struct GitHubCredentialStatus {
  bool signed_in = false;
  std::optional<std::string> username;
  std::optional<std::string> helper;
  static constexpr std::string_view record_name = "GitHubCredentialStatus";
  static constexpr records::KeyStyle key_style = records::KeyStyle::snake;
};
BOOST_DESCRIBE_STRUCT(GitHubCredentialStatus, (), (signed_in, username, helper))

}  // namespace tovrane::terminal
