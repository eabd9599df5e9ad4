// The window's workspace root, its folder index, the change refresh and the
// listings that read them, driven through the commands as a page calls them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "workspace/folder_index.hpp"
#include "workspace/workspace_test_support.hpp"

namespace tovrane::workspace {
namespace {

using namespace tovrane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs a task on the application's runtime and waits for it.
template <class T>
commands::Task<std::optional<T>> optional_of(commands::Task<T> task) {
  // co_spawn completes with an exception pointer and a value together, so some value must exist
  // even when the task throws. An empty optional serves for that, which spares T a default
  // constructor. The task is moved because an awaitable cannot be copied.
  co_return co_await std::move(task);
}
// get() blocks the calling thread and rethrows what the task threw, so the runtime must be driven
// by another thread; otherwise the wait would never end.
template <class T>
T run(commands::Application& app, commands::Task<T> task) {
  // The dereference is sound because optional_of fills the optional whenever it returns, and a
  // throw leaves through get() first.
  return *boost::asio::co_spawn(app.runtime(), optional_of(std::move(task)), boost::asio::use_future).get();
}
// optional<void> does not exist, so tasks without a result need their own overload. Being a
// non-template, it is preferred over the template for Task<void>.
inline void run(commands::Application& app, commands::Task<void> task) {
  boost::asio::co_spawn(app.runtime(), std::move(task), boost::asio::use_future).get();
}

// An entry without the field, or with a value that is not a string, yields "?" and is not skipped.
// The result keeps one element per entry, and a gap shows up in the matcher's output.
std::vector<std::string> field_of(const records::Value& list, std::string_view key) {
  std::vector<std::string> values;
  for (const auto& item : list.as_array()) {
    const records::Value* field = item.find(key);
    values.push_back(field && field->is_string() ? field->as_string() : "?");
  }
  return values;
}

// "folder" for a FolderMeta, "file" for a FileMeta with is_dir false,
// "dir" for a FileMeta with is_dir true.
std::vector<std::string> shapes_of(const records::Value& list) {
  std::vector<std::string> shapes;
  for (const auto& item : list.as_array()) {
    // child_count has to be tested first: a FolderMeta also carries is_dir true, so is_dir alone
    // could not tell it from a directory's FileMeta.
    if (item.find("child_count"))
      shapes.push_back("folder");
    else
      shapes.push_back(item.find("is_dir")->as_bool() ? "dir" : "file");
  }
  return shapes;
}

// Returns a pointer into the list, so the list must outlive it; a temporary listing would leave it
// dangling. The first match wins when several folders hold the same name, and an absent name gives
// nullptr.
const records::Value* entry_named(const records::Value& list, std::string_view name) {
  for (const auto& item : list.as_array())
    if (item.find("name") && item.find("name")->as_string() == name) return &item;
  return nullptr;
}

// The label stands for the window that sends a command. Tests that pass none act as "main", and
// each label has its own root and index.
class WorkspaceIndexTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves this helper only, so after a failed open the calling test still goes on.
  void open_root(const std::string& root, const std::string& label = "main") {
    auto answer = commands.call("set_workspace_root", "{\"path\":" + json_text(root) + "}", label);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
  }
  records::Value list(std::string_view command, const std::string& args = "{}", const std::string& label = "main") {
    auto answer = commands.call(command, args, label);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return answer.value();
  }
  // Calls the index update directly with the shared state, so no watcher has to notice the change.
  // As run waits for the task, the change has been applied by the time this returns.
  void refresh(const std::string& path, const std::string& kind, const std::string& label = "main") {
    run(commands.app, apply_file_change_to_index(label, path, kind, commands.app.states().shared<WorkspaceState>()));
  }

  TemporaryFolder temp;
  WorkspaceCommands commands;
};

TEST_F(WorkspaceIndexTest, MissingRootStillOpensAnEmptyWorkspace) {
  // Named but never created, so the first scan has to fail.
  std::string missing = temp / "does-not-exist";
  ::testing::internal::CaptureStderr();
  open_root(missing);
  std::string lines = ::testing::internal::GetCapturedStderr();
  // The complete text is compared, so an extra or reordered line fails the test. The success line
  // follows the error: a root that cannot be read still counts as initialised.
  std::string expected = "[WorkspaceIndexer] Setting workspace root for main to: " + missing + "\n" +
                         "[WorkspaceIndexer] Initializing workspace indexer...\n" +
                         "[WorkspaceIndexer] Error reading directory " + missing +
                         ": No such file or directory (os error 2)\n" +
                         "[WorkspaceIndexer] Workspace initialized successfully\n";
  EXPECT_EQ(lines, expected);
  auto root = run(commands.app, resolve_workspace_root(commands.workspaces(), "main"));
  ASSERT_TRUE(root.ok());
  // The root is kept although it could not be read, so later commands find an empty workspace and
  // not a missing one.
  EXPECT_EQ(*root, missing);
  EXPECT_THAT(list("get_all_workspace_items").as_array(), IsEmpty());
}

TEST_F(WorkspaceIndexTest, ScanKeepsEntriesByTheIndexRules) {
  // The folder .git is left out of the index, while the file .GIT below is kept: the name is
  // matched with its case.
  fs::create_directories(temp.path() / "root" / ".git");
  fs::create_directories(temp.path() / "elsewhere");
  // Two of these must not be listed: .DS_Store, and the name whose byte FF is not valid UTF-8.
  for (const char* name : {".DS_Store", ".GIT", "archive.tar.gz", "README.MD", ".gitignore", "Makefile", "notes.",
                           "old.txt", "bad\xFFname.txt"})
    write_file(temp.path() / "root" / name, "x");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "root" / "linked");
  fs::create_symlink(temp.path() / "missing", temp.path() / "root" / "broken");
  // UTIME_OMIT leaves the access time alone; the modification time becomes one day before 1970.
  timespec before_1970[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp.path() / "root" / "old.txt").c_str(), before_1970, 0), 0);

  std::string root = temp / "root";
  ::testing::internal::CaptureStderr();
  open_root(root);
  std::string lines = ::testing::internal::GetCapturedStderr();
  // A dangling link has no target to describe, so it is reported on stderr and left out of the
  // listing without stopping the scan.
  EXPECT_THAT(lines, HasSubstr("[WorkspaceIndexer] Error getting metadata " + root +
                               "/broken: No such file or directory (os error 2)\n"));

  auto items = list("get_root_items");
  // Twelve entries on disk less .DS_Store, .git, broken and the undecodable name leave eight.
  // Folders come first, then files in byte order: "." (46), "M" (77), "R" (82), "a" (97). Ignoring
  // case would have put archive.tar.gz ahead of Makefile.
  EXPECT_THAT(field_of(items, "name"), ElementsAre("linked", ".GIT", ".gitignore", "Makefile", "README.MD",
                                                   "archive.tar.gz", "notes.", "old.txt"));
  EXPECT_THAT(shapes_of(items), ElementsAre("folder", "file", "file", "file", "file", "file", "file", "file"));
  const records::Value* linked = entry_named(items, "linked");
  // Position 0 means the JSON begins with this text, which pins the order of the fields. The
  // comparison stops before the time because that differs on each run.
  EXPECT_EQ(records::to_json(*linked).find("{\"path\":\"" + root +
                                           "/linked\",\"name\":\"linked\",\"is_dir\":true,"
                                           "\"child_count\":0,\"last_modified\":"),
            0u);

  // The extension is what follows the last dot, with its case kept. A name without a dot, or with
  // just a leading one, gives null, whereas "notes." gives an empty string. Callers can tell the
  // two apart.
  struct Expected {
    const char* name;
    records::Value extension;
  } extensions[] = {{"archive.tar.gz", "gz"}, {"README.MD", "MD"}, {".gitignore", nullptr},
                    {"Makefile", nullptr},    {"notes.", ""},      {".GIT", nullptr}};
  for (const auto& expected : extensions)
    EXPECT_EQ(*entry_named(items, expected.name)->find("extension"), expected.extension) << expected.name;
  // A time before 1970 is stored as 0, not as a negative number.
  EXPECT_EQ(*entry_named(items, "old.txt")->find("modified_time"), records::Value(0));
  EXPECT_TRUE(entry_named(items, "Makefile")->find("modified_time")->is_number());
  EXPECT_EQ(*entry_named(items, "Makefile")->find("is_symlink"), records::Value(false));

  // The folder read of the same folder: every entry as a FileMeta.
  auto contents = list("get_folder_contents", "{\"path\":" + json_text(root) + "}");
  EXPECT_EQ(contents.as_array().size(), 8u);
  EXPECT_EQ(*entry_named(contents, "linked")->find("is_dir"), records::Value(true));
  EXPECT_EQ(entry_named(contents, "linked")->find("child_count"), nullptr);
}

TEST_F(WorkspaceIndexTest, RootTextIsKeptAndJoinedWithOneSeparator) {
  write_file(temp.path() / "a.txt", "x");
  // The trailing slash must not produce a double separator in entry paths, yet the stored root
  // comes back exactly as it was given.
  for (std::string root : {temp.string(), temp.string() + "/"}) {
    open_root(root);
    EXPECT_THAT(field_of(list("get_root_items"), "path"), ElementsAre(temp.string() + "/a.txt")) << root;
    auto resolved = run(commands.app, resolve_workspace_root(commands.workspaces(), "main"));
    EXPECT_EQ(resolved.value(), root);
  }
}

TEST_F(WorkspaceIndexTest, ListingOrders) {
  fs::create_directories(temp.path() / "b");
  fs::create_directories(temp.path() / "A");
  write_file(temp.path() / "c.txt", "x");
  write_file(temp.path() / "B.txt", "x");
  open_root(temp.string());
  auto root_items = list("get_root_items");
  // Folders precede files, so "b" stands before "B.txt" although its byte is greater.
  EXPECT_THAT(field_of(root_items, "name"), ElementsAre("A", "b", "B.txt", "c.txt"));
  EXPECT_THAT(shapes_of(root_items), ElementsAre("folder", "folder", "file", "file"));
  // The folder read uses the same order but answers FileMeta records, hence "dir" where the root
  // listing has "folder".
  auto folder_read = list("refresh_folder", "{\"path\":" + json_text(temp.string()) + "}");
  EXPECT_THAT(field_of(folder_read, "name"), ElementsAre("A", "b", "B.txt", "c.txt"));
  EXPECT_THAT(shapes_of(folder_read), ElementsAre("dir", "dir", "file", "file"));

  // Enough entries that the listing's own order leaves long runs to move.
  TemporaryFolder many;
  std::vector<std::string> names;
  // n100 to n159 all have three digits, so the order of creation is also the byte order, and names
  // can serve as the expected result unsorted.
  for (int at = 0; at < 60; ++at) names.push_back("n" + std::to_string(100 + at));
  for (const auto& name : names) write_file(many.path() / name, "x");
  open_root(many.string());
  EXPECT_EQ(field_of(list("refresh_folder", "{\"path\":" + json_text(many.string()) + "}"), "name"), names);

  // By path, byte by byte: "." (46) < "/" (47) < "B" (66) < "b" (98).
  TemporaryFolder other;
  fs::create_directories(other.path() / "a");
  for (const char* name : {"a.txt", "ab", "aB", "a/x"}) write_file(other.path() / name, "x");
  open_root(other.string());
  // Opening the root indexes its direct children only. Without this read a/x would be missing from
  // the whole listing.
  list("get_folder_contents", "{\"path\":" + json_text(other / "a") + "}");
  std::string r = other.string();
  // The full path is the key, so a.txt falls between the folder a and its child a/x: a folder's
  // contents need not follow it directly.
  EXPECT_THAT(field_of(list("get_all_workspace_items"), "path"),
              ElementsAre(r + "/a", r + "/a.txt", r + "/a/x", r + "/aB", r + "/ab"));

  // Names alike past their first sixteen bytes, one a prefix of the others,
  // and bytes over 127 (after every ASCII byte).
  TemporaryFolder alike;
  // "same-sixteen-byt" is exactly 16 bytes long, so a comparison of the first 16 bytes ties on
  // three names and the remainder must decide. The accented name starts with byte C3 (195), after
  // "z" (122); compared as signed chars it would come first.
  for (const char* name : {"same-sixteen-byt-b", "same-sixteen-byt", "same-sixteen-byt-a", "\xC3\xA9", "z"})
    write_file(alike.path() / name, "x");
  open_root(alike.string());
  std::string t = alike.string();
  EXPECT_THAT(field_of(list("get_all_workspace_items"), "path"),
              ElementsAre(t + "/same-sixteen-byt", t + "/same-sixteen-byt-a", t + "/same-sixteen-byt-b", t + "/z",
                          t + "/\xC3\xA9"));
}

TEST_F(WorkspaceIndexTest, SearchFilesMatchesIndexedFileNamesOnly) {
  write_file(temp.path() / "report.txt", "x");
  write_file(temp.path() / "Straße.md", "x");
  fs::create_directories(temp.path() / "reports");
  open_root(temp.string());
  // Sorts the names because these checks are about which files match, not about the order
  // search_files returns them in.
  auto search = [&](const std::string& pattern) {
    auto names = field_of(list("search_files", "{\"pattern\":" + json_text(pattern) + "}"), "name");
    std::sort(names.begin(), names.end());
    return names;
  };
  // An empty pattern matches all indexed files, but the folder reports is not among them. "S" (83)
  // sorts before "r" (114).
  EXPECT_THAT(search(""), ElementsAre("Straße.md", "report.txt"));
  EXPECT_THAT(search("REPORT"), ElementsAre("report.txt"));
  EXPECT_THAT(search("STRASSE"), IsEmpty());  // lower-casing, not case folding
  // The capital sharp s, U+1E9E, lowers to the ordinary one, so this pattern matches where
  // "STRASSE" cannot.
  EXPECT_THAT(search("STRAẞE"), ElementsAre("Straße.md"));
  EXPECT_THAT(search("reports"), IsEmpty());                                    // a folder's name
  EXPECT_THAT(search(fs::path(temp.string()).filename().string()), IsEmpty());  // part of the path
}

TEST_F(WorkspaceIndexTest, WindowsWithoutAWorkspaceAreToldSo) {
  // This label has not been opened yet. The folder reads below are refused as well, although the
  // path they name exists: the window's workspace is checked, not just the folder.
  const std::string text = "No workspace is open for window workspace-7";
  for (auto [command, args] : std::vector<std::pair<const char*, std::string>>{
           {"get_root_items", "{}"},
           {"get_all_workspace_items", "{}"},
           {"search_files", "{\"pattern\":\"x\"}"},
           {"get_folder_contents", "{\"path\":" + json_text(temp.string()) + "}"},
           {"refresh_folder", "{\"path\":" + json_text(temp.string()) + "}"},
           {"init_workspace_indexer", "{}"}})
    EXPECT_EQ(commands.error(command, args, "workspace-7"), text) << command;
  // Clearing a window that has no workspace is not an error, so a caller need not check first.
  EXPECT_EQ(commands.call("clear_workspace_root", "{}", "workspace-7").json, "null");

  // After opening and clearing, the window must answer just as if it had never been opened, both
  // through the commands and through resolve_workspace_root.
  open_root(temp.string(), "workspace-7");
  EXPECT_EQ(commands.call("clear_workspace_root", "{}", "workspace-7").json, "null");
  EXPECT_EQ(commands.error("get_root_items", "{}", "workspace-7"), text);
  auto root = run(commands.app, resolve_workspace_root(commands.workspaces(), "workspace-7"));
  EXPECT_EQ(root.error(), text);
}

TEST_F(WorkspaceIndexTest, FolderReadsReplaceOnlyDirectChildren) {
  write_file(temp.path() / "a" / "x" / "deep.txt", "x");
  write_file(temp.path() / "gone.txt", "x");
  TemporaryFolder outside;
  write_file(outside.path() / "far.txt", "x");
  open_root(temp.string());
  // Each read adds one level: this one stores a/x, the next one deep.txt, and the third far.txt,
  // which lies outside the root. The opening scan had stored a and gone.txt.
  list("get_folder_contents", "{\"path\":" + json_text(temp / "a") + "}");
  list("get_folder_contents", "{\"path\":" + json_text(temp / "a/x") + "}");
  list("get_folder_contents", "{\"path\":" + json_text(outside.string()) + "}");
  // The disk changes without the index being told. gone.txt is the root's child and x is a's
  // child, so it takes a read of each folder to notice both.
  fs::remove(temp.path() / "gone.txt");
  fs::rename(temp.path() / "a" / "x", temp.path() / "a" / "y");

  // On an open workspace this command reads the root again, which is what drops gone.txt.
  EXPECT_EQ(commands.call("init_workspace_indexer").json, "null");
  // Replaces a/x with a/y. The file now under a/y is not listed, because a/y itself has not been
  // read.
  list("refresh_folder", "{\"path\":" + json_text(temp / "a") + "}");
  std::string r = temp.string();
  // gone.txt and a/x went with their folders' reads; a/x/deep.txt stays.
  EXPECT_THAT(
      field_of(list("get_all_workspace_items"), "path"),
      ::testing::UnorderedElementsAre(outside.string() + "/far.txt", r + "/a", r + "/a/x/deep.txt", r + "/a/y"));
  // Root items are the entries directly below the root, although the index also holds deeper ones
  // and far.txt.
  EXPECT_THAT(field_of(list("get_root_items"), "name"), ElementsAre("a"));
  // The search covers the whole index, including folders read from outside the root.
  EXPECT_THAT(field_of(list("search_files", "{\"pattern\":\"far\"}"), "name"), ElementsAre("far.txt"));

  // Unreadable folders answer [] and leave the index as it was.
  auto before = list("get_all_workspace_items");
  // Two kinds of failure: a path that does not exist, and one that names a file instead of a
  // folder.
  for (std::string path : {temp / "missing", temp / "a/y/deep.txt"})
    EXPECT_THAT(list("get_folder_contents", "{\"path\":" + json_text(path) + "}").as_array(), IsEmpty());
  EXPECT_EQ(list("get_all_workspace_items"), before);

  // A new root drops everything the old index held.
  open_root(temp.string());
  // Opening the same root again starts a new index, so the entries gained from earlier folder
  // reads are gone and one scan of the root remains.
  EXPECT_THAT(field_of(list("get_all_workspace_items"), "path"), ElementsAre(r + "/a"));
}

// A link's kind is its target's, in the answer and in the index.
TEST_F(WorkspaceIndexTest, FolderReadsAnswerKindsAndStoreWholeMetadata) {
  std::string r = temp / "root";
  fs::create_directories(temp.path() / "root" / "sub");
  fs::create_directories(temp.path() / "elsewhere");
  write_file(temp.path() / "root" / "data.txt", "abcde");
  write_file(temp.path() / "target.txt", "xy");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "root" / "to-folder");
  fs::create_symlink(temp.path() / "target.txt", temp.path() / "root" / "to-file");
  fs::create_symlink(temp.path() / "missing", temp.path() / "root" / "broken");
  // One billion seconds and 5 nanoseconds after 1970, stored as 1,000,000,000 x 1,000,000,000 + 5
  // nanoseconds. The 5 shows that the fraction is kept.
  timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (r + "/data.txt").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (r + "/sub").c_str(), times, 0), 0);
  // The workspace root is an empty folder, so the index starts empty and the entries checked below
  // come from the one refresh_folder call.
  open_root(temp / "elsewhere");

  auto answered = list("refresh_folder", "{\"path\":" + json_text(r) + "}");
  EXPECT_THAT(field_of(answered, "name"), ElementsAre("sub", "to-folder", "data.txt", "to-file"));
  // The links take the kind of their targets: to-folder is a dir and to-file a file. The dangling
  // one is left out.
  EXPECT_THAT(shapes_of(answered), ElementsAre("dir", "dir", "file", "file"));

  auto items = list("get_all_workspace_items");
  // The same entries in the index's order, by path, with folders no longer first. Directories are
  // stored as FolderMeta, although the answer above gave them as FileMeta.
  EXPECT_THAT(field_of(items, "name"), ElementsAre("data.txt", "sub", "to-file", "to-folder"));
  EXPECT_THAT(shapes_of(items), ElementsAre("file", "folder", "file", "folder"));
  const records::Value& data = *entry_named(items, "data.txt");
  EXPECT_EQ(*data.find("size_bytes"), records::Value(5));
  // The value is beyond 2^53, so passing through a double would lose the final 5. It has to stay a
  // 64-bit integer on the whole way.
  EXPECT_EQ(*data.find("modified_time"), records::Value(std::int64_t{1'000'000'000'000'000'005}));
  EXPECT_EQ(*entry_named(items, "sub")->find("last_modified"), records::Value(std::int64_t{1'000'000'000'000'000'005}));
  // The target's two bytes, not the length of the path that the link itself stores.
  EXPECT_EQ(*entry_named(items, "to-file")->find("size_bytes"), records::Value(2));
}

TEST_F(WorkspaceIndexTest, RefreshAppliesSingleChanges) {
  open_root(temp.string());
  std::string r = temp.string();
  auto all_paths = [&] { return field_of(list("get_all_workspace_items"), "path"); };

  write_file(temp.path() / "one" / "two" / "three" / "deep.txt", "x");
  // A file several levels down is stored by itself: the folders two and three between it and the
  // root gain no records.
  refresh(r + "/one/two/three/deep.txt", "create");
  refresh(r + "/one", "create");
  EXPECT_THAT(all_paths(), ElementsAre(r + "/one", r + "/one/two/three/deep.txt"));

  // A folder's removal takes only its own record.
  fs::remove_all(temp.path() / "one");
  // The path is already gone from disk, so the removal has to work from the path alone.
  refresh(r + "/one", "remove");
  EXPECT_THAT(all_paths(), ElementsAre(r + "/one/two/three/deep.txt"));

  // A path that turned from file into folder is listed once, as a folder.
  write_file(temp.path() / "shape", "x");
  refresh(r + "/shape", "create");
  fs::remove(temp.path() / "shape");
  fs::create_directory(temp.path() / "shape");
  // A modify looks at the disk again and must also take out the old file record, otherwise the
  // path would be listed twice.
  refresh(r + "/shape", "modify");
  auto items = list("get_all_workspace_items");
  EXPECT_THAT(field_of(items, "path"), ElementsAre(r + "/one/two/three/deep.txt", r + "/shape"));
  EXPECT_THAT(shapes_of(items), ElementsAre("file", "folder"));

  // Unindexed names are not stored, but a removal of one goes through.
  fs::create_directory(temp.path() / ".git");
  refresh(r + "/.git", "create");
  EXPECT_EQ(all_paths().size(), 2u);
  // A create for a path no longer on disk stores nothing; the file may vanish before its event is
  // handled.
  refresh(r + "/gone-already", "create");
  refresh(r + "/shape", "rename");
  EXPECT_EQ(all_paths().size(), 2u);

  // Changes after a clear change nothing; after a new root they land there.
  commands.call("clear_workspace_root");
  write_file(temp.path() / "late.txt", "x");
  // With no workspace open the change must not start one: the next listing still answers with the
  // error.
  refresh(r + "/late.txt", "create");
  EXPECT_EQ(commands.error("get_all_workspace_items"), "No workspace is open for window main");
  TemporaryFolder empty;
  open_root(empty.string());
  // The path lies outside the new root and is stored all the same; a change is not checked against
  // the root.
  refresh(r + "/late.txt", "create");
  EXPECT_THAT(all_paths(), ElementsAre(r + "/late.txt"));
}

TEST_F(WorkspaceIndexTest, FolderReadAfterRefreshesListsEachPathOnce) {
  // The folder is still empty here, so the opening scan stores nothing and the records come from
  // the two refreshes.
  open_root(temp.string());
  std::string r = temp.string();
  // The refresh stored shape as a file and kept; the disk now has a folder.
  write_file(temp.path() / "shape", "x");
  refresh(r + "/shape", "create");
  fs::remove(temp.path() / "shape");
  fs::create_directory(temp.path() / "shape");
  write_file(temp.path() / "kept.txt", "x");
  refresh(r + "/kept.txt", "create");
  // This one read has to move shape from the files to the folders and replace kept.txt without
  // adding a second record for either.
  list("refresh_folder", "{\"path\":" + json_text(r) + "}");
  auto items = list("get_all_workspace_items");
  EXPECT_THAT(field_of(items, "path"), ElementsAre(r + "/kept.txt", r + "/shape"));
  EXPECT_THAT(shapes_of(items), ElementsAre("file", "folder"));
}

// The whole listing keeps its order between calls; each change since the
// last call must still show.
TEST_F(WorkspaceIndexTest, TheWholeListingFollowsEachChangeAfterItWasAsked) {
  write_file(temp.path() / "grows.txt", "x");
  write_file(temp.path() / "shape", "x");
  write_file(temp.path() / "gone.txt", "x");
  open_root(temp.string());
  std::string r = temp.string();
  // The folder read's own answer is dropped; what counts is its effect on the index.
  auto read_root = [&] { list("refresh_folder", "{\"path\":" + json_text(r) + "}"); };
  // This first call matters: it fixes an order that the later changes must then update. Without it
  // the later listings would not test a change to an order already built.
  auto items = list("get_all_workspace_items");
  EXPECT_THAT(field_of(items, "path"), ElementsAre(r + "/gone.txt", r + "/grows.txt", r + "/shape"));

  // Replaced in place by a read of the folder: the new record, same places.
  write_file(temp.path() / "grows.txt", "xyz");
  read_root();
  items = list("get_all_workspace_items");
  // The size went from 1 to 3 bytes while the set of paths stayed the same, so a kept order must
  // lead to the new record and not to a copy of the old one.
  EXPECT_EQ(entry_named(items, "grows.txt")->find("size_bytes")->as_unsigned(), 3u);
  EXPECT_THAT(field_of(items, "path"), ElementsAre(r + "/gone.txt", r + "/grows.txt", r + "/shape"));

  // Keys come and go, and one changes kind, in one read of the folder.
  fs::remove(temp.path() / "gone.txt");
  fs::remove(temp.path() / "shape");
  // The path of shape keeps its place in the order while its record passes from file to folder.
  fs::create_directory(temp.path() / "shape");
  write_file(temp.path() / "new.txt", "x");
  read_root();
  items = list("get_all_workspace_items");
  // gone.txt has left, new.txt has come in between the others, and shape is still listed once.
  EXPECT_THAT(field_of(items, "path"), ElementsAre(r + "/grows.txt", r + "/new.txt", r + "/shape"));
  EXPECT_THAT(shapes_of(items), ElementsAre("file", "file", "folder"));

  // And one at a time, from the watcher.
  refresh(r + "/new.txt", "remove");
  // Sorts ahead of the paths already listed, so adding new paths at the end of a kept order would
  // fail here.
  write_file(temp.path() / "a.txt", "x");
  refresh(r + "/a.txt", "create");
  EXPECT_THAT(field_of(list("get_all_workspace_items"), "path"),
              ElementsAre(r + "/a.txt", r + "/grows.txt", r + "/shape"));
}

TEST_F(WorkspaceIndexTest, ScanOfAFolderWhosePathIsNotText) {
  // Byte FF cannot occur in valid UTF-8, and a command's JSON arguments are text, so this path
  // goes straight to scan_workspace_folder.
  fs::path folder = temp.path() / "bad\xFF";
  write_file(folder / "a.txt", "x");
  // The index is a local of the test. The scan may work on it directly because run does not return
  // until the task is done.
  auto indexer = new_workspace_indexer(temp.string());
  auto entries = run(commands.app, scan_workspace_folder(indexer, folder.string()));
  // The bad byte is shown as U+FFFD, the bytes EF BF BD. An undecodable folder path is thus
  // replaced, while an entry whose own name is undecodable is left out.
  std::string shown = temp.string() + "/bad\xEF\xBF\xBD/a.txt";
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, shown);
  EXPECT_EQ(entries[0].name, "a.txt");
  // The key is the replaced text too, not the raw path that was passed in.
  EXPECT_TRUE(indexer.files.contains(shown));
  // A second read replaces the entry instead of adding one.
  fs::remove(folder / "a.txt");
  write_file(folder / "b.txt", "x");
  // The old entry is found only if the folder is compared in its replaced form as well; looking
  // for children under the raw bytes would leave a.txt behind and give two files.
  entries = run(commands.app, scan_workspace_folder(indexer, folder.string()));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(indexer.files.size(), 1u);
  EXPECT_TRUE(indexer.files.contains(temp.string() + "/bad\xEF\xBF\xBD/b.txt"));
}

TEST_F(WorkspaceIndexTest, WindowsHoldIndependentIndexes) {
  write_file(temp.path() / "a.txt", "x");
  open_root(temp.string(), "main");
  open_root(temp.string(), "workspace-2");
  // Created after both windows were opened, so neither opening scan has seen it.
  write_file(temp.path() / "sub" / "b.txt", "x");
  list("get_folder_contents", "{\"path\":" + json_text(temp / "sub") + "}", "workspace-2");
  // Still a.txt alone: the read made by the other window must not show here.
  EXPECT_EQ(list("get_all_workspace_items", "{}", "main").as_array().size(), 1u);
  // a.txt and sub/b.txt. The folder sub itself is not counted, because the root has not been read
  // since it was created.
  EXPECT_EQ(list("get_all_workspace_items", "{}", "workspace-2").as_array().size(), 2u);
}

}  // namespace
}  // namespace tovrane::workspace
