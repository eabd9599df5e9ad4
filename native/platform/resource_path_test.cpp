// Resource paths never leave the resource folder, whatever the relative
// path holds.
#include "platform/resource_path.hpp"

#include <gtest/gtest.h>

namespace tovrane::platform {
namespace {

TEST(ResourcePath, MapsEveryStepInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"games", "/app/resources/games"},
      {"../runtime/lsp/node_modules/x.js", "/app/resources/_up_/runtime/lsp/node_modules/x.js"},
      {"./a/./b", "/app/resources/a/b"},
      {"/etc/passwd", "/app/resources/_root_/etc/passwd"},
      {"a//b/", "/app/resources/a/b"},
  };
  for (const auto& [relative, expected] : cases)
    EXPECT_EQ(resolve_resource_path("/app/resources", relative)->string(), expected) << relative;
  EXPECT_FALSE(resolve_resource_path("", "games").has_value());
}

}  // namespace
}  // namespace tovrane::platform
