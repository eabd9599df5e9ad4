// The editor read's refusals and the UTF-8 read and write, through the
// commands, on files made for each case.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "workspace/text_files.hpp"
#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;
using ::testing::EndsWith;

// GoogleTest builds a new fixture for each test, so files and workspace state do not carry over
// from one test to the next.
class TextFilesTest : public ::testing::Test {
 protected:
  // json_text quotes the path, which lets the backslashes of a "\\?\" prefix survive the trip
  // through the JSON arguments.
  testing::Answer read_editor(const std::string& path) {
    return commands.call("read_editor_text_file", "{\"path\":" + json_text(path) + "}");
  }
  testing::Answer read_utf8(const std::string& path) {
    return commands.call("read_utf8_text_file", "{\"path\":" + json_text(path) + "}");
  }
  testing::Answer write_utf8(const std::string& path, const std::string& contents) {
    return commands.call("write_utf8_text_file",
                         "{\"path\":" + json_text(path) + ",\"contents\":" + json_text(contents) + "}");
  }
  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(TextFilesTest, EditorReadRefusals) {
  const std::string media = "Media files cannot be opened as text. Use the external player action instead.";
  const std::string too_large = "This file is too large for the text editor (2 MB limit).";
  const std::string binary = "This appears to be a binary file and cannot be opened as text.";
  const std::string not_regular = "Only regular files can be opened in the text editor.";

  std::string limit(editor_size_limit, 'a');
  // The zero replaces the byte at index 8,191, the last one looks_binary examines. The string
  // below carries its zero at index 8,192, one past that window, and must open as text.
  std::string zero_at_8192(binary_sniff_length, 'a');
  zero_at_8192.back() = '\0';
  std::string zero_at_8193(binary_sniff_length, 'a');
  zero_at_8193.push_back('\0');
  fs::create_directory(temp.path() / "folder");
  write_file(temp.path() / "target.txt", "through the link");
  fs::create_symlink(temp.path() / "target.txt", temp.path() / "link.txt");

  // The cases share one folder and run in order, so the missing Clip.MP4 has to stand before the
  // row that creates it. An empty string makes an empty file, while nullopt leaves the disk alone:
  // folder and link.txt already exist from the lines above.
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: not created
    bool ok;
    std::string answer;  // the text, or the error
  } cases[] = {
      {"Clip.MP4", std::nullopt, false, media},
      {"Clip.MP4", "not really", false, media},
      {"song.Flac", "x", false, media},
      {"clip.mp4.txt", "text", true, "text"},
      {".mp4", "dot-name", true, "dot-name"},
      {"exact.txt", limit, true, limit},
      {"over.txt", limit + "a", false, too_large},
      {"zero-8192.txt", zero_at_8192, false, binary},
      {"zero-8193.txt", zero_at_8193, true, zero_at_8193},
      {"vt.txt", "a\vb", false, binary},
      {"esc.txt", "a\x1b[0m", false, binary},
      {"controls.txt", "a\tb\fc\r\nd\x7f", true, "a\tb\fc\r\nd\x7f"},
      {"latin1.txt", "caf\xE9", true, "caf\xEF\xBF\xBD"},
      {"bom.txt", "\xEF\xBB\xBFhi", true, "\xEF\xBB\xBFhi"},
      {"empty.txt", "", true, ""},
      {"folder", std::nullopt, false, not_regular},
      {"link.txt", std::nullopt, true, "through the link"},
      {"missing.txt", std::nullopt, false, "Unable to inspect file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    if (c.bytes) write_file(temp.path() / c.name, *c.bytes);
    auto answer = read_editor(temp / c.name);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    // Branches on the actual outcome, not the expected one, so a mismatch reports the case name
    // without asking an error answer for its value.
    if (answer.ok)
      EXPECT_EQ(answer.value().as_string(), c.answer) << c.name;
    else
      EXPECT_EQ(answer.error(), c.answer) << c.name;
  }
  // Relies on empty.txt from the loop. The raw JSON is two quote marks, which shows an empty
  // string and not null.
  EXPECT_EQ(read_editor("\\\\?\\" + temp / "empty.txt").json, "\"\"");
}

TEST_F(TextFilesTest, Utf8ReadAndWriteNeedAnAbsolutePathWithoutParents) {
  const std::string refused = "Text file operations require an absolute path without parent traversal.";
  // None of these needs a file: the refusal comes from the text of the path. "C:relative.txt"
  // fails because it does not begin with a slash.
  for (std::string path : {std::string("relative.txt"), std::string("C:relative.txt"), temp / "a/../b.txt"}) {
    EXPECT_EQ(read_utf8(path).error(), refused) << path;
    EXPECT_EQ(write_utf8(path, "x").error(), refused) << path;
  }
  // A "." component is accepted; the rule is about ".." alone.
  EXPECT_TRUE(write_utf8(temp / "./dot.txt", "x").ok);
  EXPECT_EQ(read_utf8(temp / "./dot.txt").value().as_string(), "x");
}

// A FIFO nobody writes would hold the read for good.
TEST_F(TextFilesTest, Utf8ReadRefusesWhatIsNotARegularFile) {
  const std::string fifo = temp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = read_utf8(fifo);
  EXPECT_EQ(answer.error(), "Unable to read " + fifo + ": Only regular files can be read.");
  // A character device with no end: reading it until end of file would never finish.
  EXPECT_EQ(read_utf8("/dev/zero").error(), "Unable to read /dev/zero: Only regular files can be read.");
}

TEST_F(TextFilesTest, Utf8WriteReplacesWholeFiles) {
  std::string file = temp / "settings.json";
  // 29 bytes, against 8 in the replacement. Overwriting in place without truncation would leave a
  // tail of 21 bytes.
  write_file(file, "a much longer earlier content");
  ASSERT_TRUE(write_utf8(file, "one\r\ntwo").ok);
  EXPECT_EQ(read_file(file), "one\r\ntwo");  // no tail, no byte-order mark, endings kept
  // One entry means the temporary file used for the write is gone from the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

  EXPECT_EQ(write_utf8(temp / "missing/x.json", "x").error(),
            "Unable to write " + temp / "missing/x.json" + ": No such file or directory (os error 2)");
  // A failed write must not create the parent folder.
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
  // The message names the path with the verbatim prefix already removed.
  EXPECT_EQ(write_utf8("\\\\?\\" + temp / "missing/x.json", "x").error(),
            "Unable to write " + temp / "missing/x.json" + ": No such file or directory (os error 2)");

  // The editor read accepts these same bytes and replaces the last one; here they are an error.
  write_file(temp.path() / "latin1.txt", "caf\xE9");
  EXPECT_THAT(read_utf8(temp / "latin1.txt").error(),
              ::testing::StrEq("Unable to read " + temp / "latin1.txt" + ": stream did not contain valid UTF-8"));
  EXPECT_EQ(read_utf8(temp / "none.txt").error(),
            "Unable to read " + temp / "none.txt" + ": No such file or directory (os error 2)");
}

TEST(FileSystemScope, RefusalsNameTheNormalisedPath) {
  // A scope that refuses one folder by prefix. The check is called directly, with paths already
  // normalised, because it does not strip a verbatim prefix itself.
  FileSystemScope scope([](std::string_view path) { return !path.starts_with("/home/me/secret/"); });
  EXPECT_TRUE(check_text_file_scope("/home/me/a.txt", scope).ok());
  EXPECT_EQ(check_text_file_scope("/home/me/secret/a.txt", scope).error(),
            "Text file path is outside the configured filesystem scope: /home/me/secret/a.txt");
  // Nothing is opened: the check looks at the path text and the scope, so the file need not exist.
  EXPECT_TRUE(check_text_file_scope("/etc/passwd", FileSystemScope::allow_everything()).ok());
}

}  // namespace
}  // namespace tovrane::workspace
