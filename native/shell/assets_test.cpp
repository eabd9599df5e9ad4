// The embedded interface table: lookups by URL path and the script hashes
// the pages' security policy lists.
#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace tovrane::shell {
namespace {

TEST(AssetsTest, PagesAreFoundByPathAndScriptsAreHashed) {
  const EmbeddedAsset* index = find_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(std::string_view(index->path), "/index.html");
  EXPECT_TRUE(is_html_page(*index));
  EXPECT_EQ(find_asset("/index.html"), index);
  EXPECT_EQ(find_asset("/no-such-file.js"), nullptr);
  // Paths are compared as written, with no resolving of "..", so this matches no entry.
  EXPECT_EQ(find_asset("/../index.html"), nullptr);

  std::size_t scripts = 0;
  for (const auto& asset : embedded_assets()) {
    // Looking up each entry by its own path also catches a table whose order does not suit the
    // binary search.
    EXPECT_NE(find_asset(asset.path), nullptr) << asset.path;
    if (std::string_view(asset.mime_type).starts_with("text/javascript")) ++scripts;
  }
  const std::string& hashes = embedded_script_hash_sources();
  std::size_t listed = 0;
  // Counts sources by their opening text; searching on from at + 1 keeps the same hit from being
  // counted twice.
  for (auto at = hashes.find("'sha256-"); at != std::string::npos; at = hashes.find("'sha256-", at + 1)) ++listed;
  // Also holds with no embedded scripts, when both counts are zero.
  EXPECT_EQ(listed, scripts);
}

TEST(AssetsTest, OnlyNamesThatCarryAContentHashAreContentAddressed) {
  struct Case {
    const char* path;
    bool addressed;
  };
  for (auto [path, addressed] : {
           // The refused names each miss a rule. In "index-short.js" the eight characters before
           // the dot are "ex-short" and the one before them is 'd', not a dash; "index.js" has its
           // dot at 5, below the minimum of 10.
           Case{"/assets/index-CDeA2MFz.js", true},
           Case{"/assets/monacoHost-Cy5IIOR_.css", true},
           Case{"/assets/useTerminalSessions-_dLlC_6h.js", true},
           Case{"/assets/chime-a1B2c3D4.wav", true},
           Case{"/index.html", false},
           Case{"/assets/index.js", false},
           Case{"/assets/index-short.js", false},
           Case{"/assets/index-CDeA2MF!.js", false},
           Case{"/assets/indexxCDeA2MFz.js", false},
           Case{"/assets/sub/index-CDeA2MFz.js", false},
           Case{"/other/index-CDeA2MFz.js", false},
           Case{"/assets/-CDeA2MFz", false},
       }) {
    // The check reads only the path, so null data and a zero size are enough.
    EmbeddedAsset asset{path, "text/javascript", nullptr, 0};
    EXPECT_EQ(is_content_addressed(asset), addressed) << path;
  }
}

}  // namespace
}  // namespace tovrane::shell
