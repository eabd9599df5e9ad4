// The Python syntax check: the user's own interpreter parses the source
// with its syntax-tree parser; nothing is compiled or run.
//
// Rules:
// - Interpreters "python3", then "python", looked up only in the absolute
//   folders of PATH, started isolated ("-I": no user site, no PYTHON*
//   variables, no script or working folder on the module path) from a
//   neutral working folder, so a project's own modules cannot be imported.
// - An interpreter found as a script (a version manager's shim) is asked
//   once which interpreter it starts, and that one runs the checks while
//   the shim is unchanged; a shim that names none runs them itself.
// - The source goes to standard input, the file name as the checker's
//   argument; the checker prints one JSON list of at most one diagnostic.
// - A start failure or a non-zero exit moves on to the next interpreter;
//   when none answers: "No Python parser is available: {last error}".
// - Each run has a time limit; one that runs over is killed and fails
//   with "Failed to run Python parser: ...".
// - The checker turns what the parser reports on odd input (missing or
//   non-positive positions, NUL bytes, nesting too deep) into a diagnostic
//   at a valid position instead of failing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor_records.hpp"
#include "records/result.hpp"

namespace tovrane::editor {

struct PythonCheckOptions {
  std::vector<std::string> interpreters{"python3", "python"};
  // The PATH to search; none: this process's PATH.
  std::optional<std::string> search_path;
  std::chrono::milliseconds time_limit{10'000};
};

Result<std::vector<SyntaxDiagnostic>> check_python_syntax(std::string_view source, std::string_view path,
                                                          const PythonCheckOptions& options = {});

}  // namespace tovrane::editor
