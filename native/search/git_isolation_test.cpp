// For every test of this folder: the machine's own git settings (a global
// excludes file) stay out of the ignore rules the walks apply. Set once,
// before any test starts a thread that could read the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovrane::search {
namespace {

class GitIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tovrane-search-env-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("GIT_CONFIG_GLOBAL", (folder_ / "gitconfig").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 private:
  std::filesystem::path folder_;
};

const auto* const git_isolation = ::testing::AddGlobalTestEnvironment(new GitIsolation);

}  // namespace
}  // namespace tovrane::search
