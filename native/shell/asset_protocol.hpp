// The asset protocol: local files the page may show (images, media, PDFs)
// within the configuration's asset scope. The page turns a path into an
// address with window.__TOVRANE__.convertFileSrc(path); the gtk front door
// answers "asset://localhost/<encoded path>", the web front door
// "/__tovrane/asset/<encoded path>" on its own origin. Paths are decoded,
// made absolute and normalised before the scope decides; anything outside it
// or missing is "not found".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"
#include "shell/configuration.hpp"

namespace tovrane::shell {

inline constexpr const char* asset_scheme = "asset";
inline constexpr const char* web_asset_prefix = "/__tovrane/asset/";

// The file an asset address names (its path part, still percent-encoded),
// when the asset scope allows it and it is a regular file.
Result<std::filesystem::path> resolve_asset(const ShellConfiguration& configuration, std::string_view encoded_path);

// A MIME type from the file's extension.
std::string file_mime_type(const std::filesystem::path& path);

// Headers every local file's answer carries, in both front doors. A file is
// only ever shown: its answer is sandboxed with no sources of its own, never
// sniffed, and a type that could run script (SVG, HTML, anything unknown) is
// a download when opened or framed, so it never runs on the page's origin
// beside the bridge. An <img> still shows an SVG.
std::vector<std::pair<std::string, std::string>> asset_answer_headers(const std::string& mime_type);

// Decodes %XX sequences; false when one is malformed.
bool percent_decode(std::string_view text, std::string& out);

}  // namespace tovrane::shell
