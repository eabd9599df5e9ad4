// The agent's file search: one plain-text report for a language model.
//
// Scope: `path` trimmed; empty means the workspace root; otherwise its
// display form, joined onto the root unless absolute. The scope always goes
// through the workspace guard: it must resolve inside the project. The
// credential flag (absent means allowed) decides only whether credential
// files are searched; walked entries pass the same guard, so a link that
// leads outside the project is never followed.
//
// Mode: "regex" or "literal" (any letter case); anything else picks regex
// when the trimmed pattern holds one of "$()*+?[\]^{|}". Matching uses the
// workspace search's matcher, line by line, ignoring case unless asked.
//
// Files: names of the shared ignored-name list are not entered or read,
// binary extensions and files over 5 MiB are skipped, non-UTF-8 files are
// skipped silently. The walk lists at most `file_limit` files and the whole
// search stops at `time_limit`; a report that stopped early says so in a
// line after its metadata line. At most 120 rows of at most 700 characters,
// 10 top files and 20 split-text candidates.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "records/result.hpp"

namespace tovrane::search {

inline constexpr std::size_t agent_search_file_limit = 50'000;
inline constexpr std::chrono::seconds agent_search_time_limit{30};
inline constexpr std::size_t agent_search_size_limit = 5'242'880;
inline constexpr std::size_t agent_search_row_limit = 120;
inline constexpr std::size_t agent_search_row_characters = 700;
inline constexpr std::size_t agent_search_top_files = 10;
inline constexpr std::size_t agent_search_candidate_limit = 20;

struct AgentFileSearchRequest {
  std::string workspace_root;
  std::string pattern;
  std::optional<std::string> path;
  std::optional<std::string> mode;
  bool case_sensitive = false;
  bool allow_credential_files = true;
  std::size_t file_limit = agent_search_file_limit;
  std::chrono::milliseconds time_limit = agent_search_time_limit;
};

// The report, or the error text of the first failing check.
Result<std::string> agent_file_search_report(const AgentFileSearchRequest& request);

}  // namespace tovrane::search
