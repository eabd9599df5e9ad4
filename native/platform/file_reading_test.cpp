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
  EXPECT_EQ(read_file(temp.path() / "big", big.size()).bytes, big);
  EXPECT_TRUE(read_file(temp.path() / "big", big.size()).ok());
  EXPECT_TRUE(read_file(temp.path() / "empty", 0).ok());
  // Files the size does not describe are read to their end.
  EXPECT_FALSE(read_file("/proc/self/cmdline", 1 << 20).bytes.empty());

  // One byte past the limit fails, with the bytes up to it.
  for (std::size_t limit : {std::size_t{0}, std::size_t{10}, big.size() - 1}) {
    const FileRead over = read_file(temp.path() / "big", limit);
    EXPECT_TRUE(over.too_large) << limit;
    EXPECT_EQ(over.error, std::errc::file_too_large) << limit;
    EXPECT_EQ(over.bytes, std::string(limit, 'x'));
  }

  const FileRead missing = read_file(temp.path() / "missing", 10);
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing.failed_to_open);
  const FileRead folder = read_file(temp.path(), 10);
  EXPECT_EQ(folder.error, std::errc::is_a_directory);
  EXPECT_FALSE(folder.failed_to_open);
}

// Naming a FIFO nobody writes must not hang the read, and a device is no
// file to read to its end.
TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TemporaryFolder temp;
  const std::filesystem::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&fifo] { return read_file(fifo, 1 << 20); });
  const bool prompt = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!prompt) ::close(::open(fifo.c_str(), O_RDWR));  // lets a blocked open through
  ASSERT_TRUE(prompt);
  for (const FileRead& refused : {read.get(), read_file("/dev/zero", 1 << 20)}) {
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
  EXPECT_FALSE(read_open_file(descriptor, bytes, 4, 4));
  ::close(descriptor);
  EXPECT_EQ(bytes, "head:tail");
}

// A regular file of the system's that never ends costs the limit, no more.
TEST(ReadFile, EndlessSystemFilesStopAtTheLimit) {
  const FileRead pagemap = read_file("/proc/self/pagemap", 1 << 20);
  if (pagemap.error == std::errc::permission_denied) GTEST_SKIP() << "no pagemap here";
  EXPECT_TRUE(pagemap.too_large);
  EXPECT_EQ(pagemap.bytes.size(), std::size_t{1 << 20});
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
