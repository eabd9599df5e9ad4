// Records of the local-model proxy: the stream event payload and the answer
// of generate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "records/record.hpp"

namespace tovrane::assistant {

// Text pieces: done false, error null, data not empty. The one final
// event: done true, data empty, error null for a clean end or a cancel.
struct LocalAiStreamChunk {
  std::string request_id;
  std::string data;
  bool done = false;
  std::optional<std::string> error;
  static constexpr std::string_view record_name = "LocalAiStreamChunk";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(LocalAiStreamChunk, (), (request_id, data, done, error))

struct GenerateResponse {
  std::string status;
  std::string prompt;
  static constexpr std::string_view record_name = "GenerateResponse";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(GenerateResponse, (), (status, prompt))

}  // namespace tovrane::assistant
