// The interface's package carries the version the build declares.
#include "platform/application_identity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file_reading.hpp"

namespace tovrane::platform {
namespace {

TEST(ApplicationIdentity, InterfacePackageCarriesTheBuildsVersion) {
  // The test needs this variable in its environment. The assertion ends the test first, because
  // building a std::string from a null pointer is undefined.
  const char* source = std::getenv("TOVRANE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const FileRead package = read_file(std::string(source) + "/ui/package.json", 1 << 20);
  ASSERT_TRUE(package.ok()) << package.error.message();
  // This is a plain text search, not JSON parsing: the package must keep exactly one space after
  // the colon.
  const std::string expected = "\"version\": \"" + std::string(application_version) + "\"";
  EXPECT_NE(package.bytes.find(expected), std::string::npos)
      << "ui/package.json must carry " << expected << " (the version set in CMakeLists.txt)";
}

}  // namespace
}  // namespace tovrane::platform
