// The built interface, compiled into the program: a table of files keyed by
// URL path ("/index.html", "/assets/index-<hash>.js") with their MIME types.
// Both front doors serve pages only from this table.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tovrane::shell {

struct EmbeddedAsset {
  const char* path;
  const char* mime_type;
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
// The file at a URL path ("/" means "/index.html"); nullptr when absent.
const EmbeddedAsset* find_asset(std::string_view url_path);
// False when the program was built without ui/dist and serves a placeholder.
bool interface_built();
// Whether the file's name carries its content hash ("/assets/name-<hash>.ext",
// as the interface build names them): its bytes never change under that name.
bool is_content_addressed(const EmbeddedAsset& asset);
// Whether a URL path names an HTML page (the pages that get the
// initialisation script).
bool is_html_page(const EmbeddedAsset& asset);
// The SHA-256 sources ("'sha256-…'") of every embedded script file, computed
// once.
const std::string& embedded_script_hash_sources();

namespace generated {
extern const EmbeddedAsset assets[];
extern const std::size_t asset_count;
extern const bool interface_built;
}  // namespace generated

}  // namespace tovrane::shell
