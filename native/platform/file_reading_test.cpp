// Whole-file reads and folder listings: what they answer, and that a
// failure to open is told from one part-way.
#include "platform/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "testing/temporary_folder.hpp"

namespace tovrane::platform {
namespace {

using tovrane::testing::TemporaryFolder;
using tovrane::testing::write_file;

TEST(ReadFile, ReadsWholeFilesUpToTheLimit) {
  TemporaryFolder temp;
  const std::string big(200000, 'x');  // several read blocks
  write_file(temp.path() / "big", big);
  write_file(temp.path() / "empty");
  EXPECT_EQ(read_file(temp.path() / "big").bytes, big);
  EXPECT_TRUE(read_file(temp.path() / "empty").ok());
  EXPECT_EQ(read_file(temp.path() / "big", 10).bytes, std::string(10, 'x'));
  // Files the size does not describe are read to their end.
  EXPECT_FALSE(read_file("/proc/self/cmdline").bytes.empty());

  const FileRead missing = read_file(temp.path() / "missing");
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing.failed_to_open);
  const FileRead folder = read_file(temp.path());
  EXPECT_EQ(folder.error, std::errc::is_a_directory);
  EXPECT_FALSE(folder.failed_to_open);
}

// Naming a FIFO nobody writes must not hang the read, and a device is no
// file to read to its end.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TemporaryFolder temp;
  const std::filesystem::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&fifo] { return read_file(fifo); });
  const bool prompt = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!prompt) ::close(::open(fifo.c_str(), O_RDWR));  // lets a blocked open through
  ASSERT_TRUE(prompt);
  for (const FileRead& refused : {read.get(), read_file("/dev/zero")}) {
    EXPECT_TRUE(refused.not_regular_file);
    EXPECT_FALSE(refused.failed_to_open);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.bytes.empty());
  }
}

TEST(ReadFile, ReadOpenFileAppendsFromTheDescriptor) {
  TemporaryFolder temp;
  write_file(temp.path() / "f", "tail");
  const int descriptor = ::open((temp.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  std::string bytes = "head:";
  EXPECT_FALSE(read_open_file(descriptor, bytes, no_read_limit, 4));
  ::close(descriptor);
  EXPECT_EQ(bytes, "head:tail");
}

TEST(ListFolder, VisitsEveryEntryWithItsKind) {
  TemporaryFolder temp;
  write_file(temp.path() / "file", "x");
  std::filesystem::create_directory(temp.path() / "folder");
  std::filesystem::create_symlink("folder", temp.path() / "link");
  std::map<std::string, EntryKind> seen;
  const FolderListing listing = list_folder(temp.path(), [&](const FolderEntry& entry) {
    seen[std::string(entry.name)] = entry.resolved_kind();
    return true;
  });
  EXPECT_TRUE(listing.ok());
  EXPECT_EQ(seen, (std::map<std::string, EntryKind>{
                      {"file", EntryKind::file}, {"folder", EntryKind::folder}, {"link", EntryKind::link}}));

  std::size_t visited = 0;
  EXPECT_TRUE(list_folder(temp.path(), [&](const FolderEntry&) { return ++visited < 2; }).ok());
  EXPECT_EQ(visited, 2u);  // stopping early is not an error

  const FolderListing missing = list_folder(temp.path() / "missing", [](const FolderEntry&) { return true; });
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing.failed_to_open);
  const FolderListing file = list_folder(temp.path() / "file", [](const FolderEntry&) { return true; });
  EXPECT_EQ(file.error, std::errc::not_a_directory);
}

}  // namespace
}  // namespace tovrane::platform
