// The editor services as the page calls them: resource lookups against a
// resource folder of the test's own, the Python check against the system's
// interpreter and scripted stand-ins for it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/commands.hpp"
#include "records/json.hpp"
#include "testing/fake_page.hpp"
#include "testing/temporary_folder.hpp"

namespace tovrane::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adding owner permissions leaves the other bits as they were. The execute bit is what lets the
// scripted interpreters below be started.
void write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
  tovrane::testing::write_file(path, bytes);
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// An empty answer makes the Python tests skip. The path is absolute because it becomes a symlink's
// target and is written into a script, where a relative one would depend on the folder.
std::string python_path() {
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
    if (fs::exists(candidate)) return candidate;
  return {};
}

// Member order matters here: folder_ must exist before base_ is read from it, base_ before app_ is
// given its resource folder, and app_ and table_ before channel_, which is built from both.
class EditorCommands : public ::testing::Test {
 protected:
  EditorCommands() : base_(folder_.path()), app_(commands::AppFolders{{}, {}, base_ / "resources", {}}) {
    register_editor_commands(table_);
    app_.set_commands(&table_);
  }

  // EXPECT lets the test go on after a failure, so a missing answer becomes an empty string here
  // and the caller's comparison fails too, without a null answer being dereferenced.
  std::string call_ok(std::string_view command, const std::string& args = "{}") {
    auto answer = channel_.call(command, args);
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->json : "no answer");
    return answer ? answer->json : "";
  }
  // Expected paths go through the JSON writer so that any character it escapes is written alike on
  // both sides of the comparison.
  static std::string quoted(const fs::path& path) { return records::to_json(records::Value(path.string())); }

  tovrane::testing::TemporaryFolder folder_;
  fs::path base_;
  commands::Application app_;
  commands::CommandTable table_;
  tovrane::testing::FakeChannel channel_{app_, table_};
};

TEST_F(EditorCommands, LanguageServerPathsAnswerExistingFilesOnly) {
  fs::path resources = base_ / "resources";
  fs::path packages = resources / "_up_" / "runtime" / "lsp" / "node_modules";
  // Nothing has been written yet, not even the resource folder, and the call still succeeds with
  // nulls.
  EXPECT_EQ(call_ok("bundled_lsp_paths", R"({"lang":"typescript"})"), R"({"serverPath":null,"bridgePath":null})");

  write_file(resources / "lsp-stdio-bridge.cjs", "bridge");
  write_file(packages / "typescript-language-server" / "lib" / "cli.mjs", "server");
  write_file(packages / "vscode-langservers-extracted" / "bin" / "vscode-css-language-server", "css");
  fs::create_directories(packages / "pyright" / "langserver.index.js");  // a folder, not a file
  std::string bridge = quoted(resources / "lsp-stdio-bridge.cjs");
  // The cases tell apart two kinds of null. "python" finds a folder where its script should be and
  // "yaml" finds nothing, yet both keep the bridge. "javascript", "TypeScript" and "rust" are not
  // keys of the table, so they lose the bridge as well, although its file exists.
  const std::pair<const char*, std::string> cases[] = {
      {"typescript", "{\"serverPath\":" + quoted(packages / "typescript-language-server" / "lib" / "cli.mjs") +
                         ",\"bridgePath\":" + bridge + "}"},
      {"scss",
       "{\"serverPath\":" + quoted(packages / "vscode-langservers-extracted" / "bin" / "vscode-css-language-server") +
           ",\"bridgePath\":" + bridge + "}"},
      {"python", "{\"serverPath\":null,\"bridgePath\":" + bridge + "}"},
      {"yaml", "{\"serverPath\":null,\"bridgePath\":" + bridge + "}"},
      {"javascript", R"({"serverPath":null,"bridgePath":null})"},
      {"TypeScript", R"({"serverPath":null,"bridgePath":null})"},
      {"rust", R"({"serverPath":null,"bridgePath":null})"},
  };
  for (const auto& [lang, expected] : cases)
    EXPECT_EQ(call_ok("bundled_lsp_paths", std::string("{\"lang\":\"") + lang + "\"}"), expected) << lang;

  EXPECT_EQ(call_ok("component_preview_runner_path"), "null");
  write_file(resources / "component-preview-server.mjs", "runner");
  EXPECT_EQ(call_ok("component_preview_runner_path"), quoted(resources / "component-preview-server.mjs"));
}

// The resource folder the build lays out beside the executable, after set-up.
TEST(ShippedResources, EveryLanguageServerAndTheBridgeAreThere) {
  const char* source = std::getenv("TOVRANE_SOURCE_DIR");
  // An unset variable fails the test instead of skipping it, so a run without the source folder
  // cannot pass unnoticed.
  ASSERT_NE(source, nullptr);
  commands::Application app(commands::AppFolders{{}, {}, fs::path(source) / "resources", {}});
  commands::CommandTable table;
  register_editor_commands(table);
  app.set_commands(&table);
  tovrane::testing::FakeChannel channel(app, table);
  // These repeat the keys of server_scripts by hand; a language added there is not covered until
  // it is added here too.
  for (const char* lang : {"typescript", "python", "html", "css", "scss", "json", "yaml", "shell"}) {
    auto answer = channel.call("bundled_lsp_paths", std::string("{\"lang\":\"") + lang + "\"}");
    ASSERT_TRUE(answer && answer->ok);
    auto paths = answer->value();
    for (const char* key : {"serverPath", "bridgePath"}) {
      const records::Value* path = paths.find(key);
      // A file that is not there is answered as null, not as an error, so the type of the value is
      // what shows it missing.
      ASSERT_TRUE(path && path->is_string())
          << lang << " " << key << ": " << answer->json << " (run scripts/install-deps.sh)";
      EXPECT_TRUE(fs::is_regular_file(path->as_string())) << path->as_string();
    }
  }
  auto runner = channel.call("component_preview_runner_path");
  ASSERT_TRUE(runner && runner->ok);
  EXPECT_TRUE(runner->value().is_string()) << runner->json;
}

TEST_F(EditorCommands, PythonDiagnosticsForGoodAndBadSources) {
  if (python_path().empty()) GTEST_SKIP() << "no python3 on this machine";
  // An empty answer field marks a case whose exact wording is not compared, only its shape.
  struct Case {
    const char* name;
    std::string source;
    std::string answer;
  };
  // Lines and columns count from 1 and the end column is exclusive. In "print((1)" the first
  // parenthesis is the sixth character, giving 6 to 7; "pass" at the start of a line gives 1 to 5.
  // The NUL case passes its length, five characters plus the NUL, because a string built from the
  // bare literal would stop before it.
  const Case cases[] = {
      {"valid", "def f(x):\n    return x + 1\n", "[]"},
      {"empty", "", "[]"},
      {"parenthesis never closed", "print((1)\n",
       R"([{"message":"'(' was never closed","line":1,"column":6,"end_line":1,"end_column":7}])"},
      {"unexpected indent (negative end offset)", "x = 1\n  y = 2\n",
       R"([{"message":"unexpected indent","line":2,"column":2,"end_line":2,"end_column":3}])"},
      {"expected indented block", "if x:\npass\n",
       R"([{"message":"expected an indented block after 'if' statement on line 1","line":2,"column":1,"end_line":2,"end_column":5}])"},
      {"NUL byte", std::string("a = 1\0", 6), ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Writing the source as a JSON value escapes its newlines, quotes and the NUL byte, which
    // could not stand raw inside the argument text.
    std::string args = "{\"source\":" + records::to_json(records::Value(test.source)) + ",\"path\":\"/w/main.py\"}";
    std::string answer = call_ok("validate_python_syntax", args);
    if (!test.answer.empty()) {
      EXPECT_EQ(answer, test.answer);
    } else {
      // Whatever the interpreter says about it, it is one diagnostic at a valid place.
      auto parsed = records::parse(answer);
      ASSERT_TRUE(parsed.ok() && parsed->is_array()) << answer;
      ASSERT_EQ(parsed->as_array().size(), 1u) << answer;
      // The opening quote in the search text keeps "end_line" from matching, so this looks at the
      // start line alone.
      EXPECT_EQ(answer.find("\"line\":0"), std::string::npos) << answer;
    }
  }
}

// Each folder plays one kind of interpreter, and the search path picks which of them a check can
// meet. The real interpreter is linked as "python" only, so it is reached after "python3" has been
// tried and failed.
TEST(PythonCheck, InterpretersAreTriedInOrderIsolatedAndWithinTheirTime) {
  std::string python = python_path();
  if (python.empty()) GTEST_SKIP() << "no python3 on this machine";
  tovrane::testing::TemporaryFolder folder;
  fs::path base = folder.path();
  fs::path broken = base / "broken", works = base / "works", none = base / "none", chatty = base / "chatty",
           slow = base / "slow", relative = base / "relative";
  write_file(broken / "python3", "#!/bin/sh\necho 'stub interpreter' >&2\nexit 9\n", true);
  fs::create_directories(works);
  fs::create_symlink(python, works / "python");
  fs::create_directories(none);
  write_file(chatty / "python3", "#!/bin/sh\ncat >/dev/null\necho '[]'\necho 'extra line'\n", true);
  // With exec the shell becomes the sleep, so there is one process to stop and no child left
  // running behind it.
  write_file(slow / "python3", "#!/bin/sh\nexec sleep 30\n", true);
  // This one would answer successfully if it were found, so the "not found" error expected below
  // proves that its folder was passed over.
  write_file(relative / "python3", "#!/bin/sh\necho '[]'\n", true);

  PythonCheckOptions options;
  options.search_path = broken.string() + ":" + works.string();
  auto answered = check_python_syntax("x = (", "a.py", options);
  // A syntax error in the checked source is a successful answer holding one diagnostic; a failed
  // result means that no usable answer came from an interpreter.
  ASSERT_TRUE(answered.ok()) << answered.error();
  ASSERT_EQ(answered->size(), 1u);
  EXPECT_EQ((*answered)[0].line, 1u);

  struct Case {
    std::string search_path;
    std::string error;
  };
  // When several interpreters fail, the error is that of the last one tried: with the broken
  // folder alone, "python3" fails with its own message, but the missing "python" is what gets
  // reported.
  const Case cases[] = {
      {none.string(), "No Python parser is available: python was not found on PATH"},
      {broken.string(), "No Python parser is available: python was not found on PATH"},
      {chatty.string(), "Failed to parse Python syntax diagnostics: trailing characters at line 2 column 1"},
      {slow.string(), "Failed to run Python parser: no answer within 0.3 seconds"},
      // Only absolute folders are searched.
      {"relative:" + none.string(), "No Python parser is available: python was not found on PATH"},
  };
  fs::path previous = fs::current_path();
  // The working folder is changed so that "relative" names a folder that really exists; otherwise
  // that case would fail for the wrong reason.
  fs::current_path(base);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.search_path);
    options.search_path = test.search_path;
    // Only the silent interpreter meets the limit; the others answer at once,
    // however busy the machine.
    options.time_limit = test.search_path == slow.string() ? 300ms : 30s;
    auto outcome = check_python_syntax("x = 1\n", "a.py", options);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), test.error);
  }
  fs::current_path(previous);

  // With "python3" as the sole candidate no later failure replaces its message, so the stub's own
  // error output comes through, newline included.
  options.interpreters = {"python3"};
  options.search_path = broken.string();
  auto stub = check_python_syntax("x = 1\n", "a.py", options);
  ASSERT_FALSE(stub.ok());
  EXPECT_EQ(stub.error(), "No Python parser is available: stub interpreter\n");

  // A project's own "ast" module on PYTHONPATH, or in the working folder,
  // is never imported.
  write_file(base / "project" / "ast.py", "raise SystemExit('project code ran')\n");
  ::setenv("PYTHONPATH", (base / "project").c_str(), 1);
  fs::current_path(base / "project");
  // The works folder holds just "python", so the interpreter list has to change along with the
  // search path.
  options.search_path = works.string();
  options.interpreters = {"python"};
  options.time_limit = 10s;
  auto isolated = check_python_syntax("x = 1\n", (base / "project" / "main.py").string(), options);
  fs::current_path(previous);
  ::unsetenv("PYTHONPATH");
  ASSERT_TRUE(isolated.ok()) << isolated.error();
  // The planted module exits as soon as it is imported, so an empty list for this valid source
  // shows that it was not loaded.
  EXPECT_TRUE(isolated->empty());
}

TEST(PythonCheck, AShimIsAskedOnceForItsInterpreter) {
  std::string python = python_path();
  if (python.empty()) GTEST_SKIP() << "no python3 on this machine";
  tovrane::testing::TemporaryFolder folder;
  fs::path shims = folder.path() / "shims", log = folder.path() / "starts";
  // Like a version manager's shim: a script that starts the interpreter it picks.
  auto shim = [&](const std::string& note) {
    // Each start appends one line to the log, then exec hands over to the real interpreter with
    // the arguments unchanged. The note alters the script's text, and the second, longer one its
    // size as well.
    write_file(shims / "python3",
               "#!/bin/sh\n# " + note + "\necho start >> '" + log.string() + "'\nexec '" + python + "' \"$@\"\n", true);
  };
  shim("first");
  auto starts = [&] {
    std::ifstream in(log);
    // A log that does not exist yet cannot be opened, so it counts as zero starts.
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };
  PythonCheckOptions options;
  options.interpreters = {"python3"};
  options.search_path = shims.string();
  // The middle round sends a broken source and expects one diagnostic, the others none. The checks
  // therefore really run each time, while the shim is started in the first round alone.
  for (int round = 0; round < 3; ++round) {
    auto answered = check_python_syntax(round == 1 ? "x = (" : "x = 1\n", "a.py", options);
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered->size(), round == 1 ? 1u : 0u);
  }
  EXPECT_EQ(starts(), 1) << "the shim ran once, to name its interpreter";
  // A changed shim (another version picked) is asked again.
  shim("second, a longer line");
  ASSERT_TRUE(check_python_syntax("x = 1\n", "a.py", options).ok());
  // The script was rewritten at the same path, so a remembered interpreter must not be tied to the
  // path alone.
  EXPECT_EQ(starts(), 2);
}

}  // namespace
}  // namespace tovrane::editor
