/*
 * Turns the encoded path of an asset address into a file that may be shown, and decides how its
 * bytes are labelled. resolve_asset decodes the path through percent_decode, normalises it, then
 * asks the scope and last the file system. The MIME type taken from the file's extension feeds
 * asset_answer_headers, which chooses between display and download.
 */
#include "shell/asset_protocol.hpp"

#include <algorithm>
#include <map>

#include "shell/scope.hpp"

namespace tovrane::shell {

bool percent_decode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two hex digits must follow the percent sign: "%41" becomes 'A', while "%4" at the end has i
    // + 2 equal to the size and fails. The digit check also keeps std::stoi from throwing. After a
    // failure, out holds the part decoded so far.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return true;
}

Result<std::filesystem::path> resolve_asset(const ShellConfiguration& configuration, std::string_view encoded_path) {
  std::string path;
  // A decoded NUL ("%00") is refused because system calls taking C strings would stop at it and
  // see a shorter name than the scope matched.
  if (!percent_decode(encoded_path, path) || path.empty() || path.find('\0') != std::string::npos)
    return make_error("not found");
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto normal = normalise_path(path);
  for (const auto& pattern : configuration.asset_scope) {
    if (!glob_match(expand_home(pattern), normal.string())) continue;
    // With an error code, a path that cannot be examined gives false instead of an exception. The
    // first matching pattern settles the answer.
    std::error_code error;
    if (!std::filesystem::is_regular_file(normal, error)) return make_error("not found");
    return normal;
  }
  return make_error("not found");
}

std::string file_mime_type(const std::filesystem::path& path) {
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},         {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
      {".webp", "image/webp"},       {".svg", "image/svg+xml"},   {".ico", "image/x-icon"}, {".bmp", "image/bmp"},
      {".avif", "image/avif"},       {".pdf", "application/pdf"}, {".mp4", "video/mp4"},    {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},       {".ogg", "audio/ogg"},    {".txt", "text/plain"},
      {".json", "application/json"}, {".woff2", "font/woff2"},    {".woff", "font/woff"},   {".ttf", "font/ttf"},
  };
  std::string extension = path.extension().string();
  // Lower-cased first, so ".PNG" finds the ".png" entry.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::vector<std::pair<std::string, std::string>> asset_answer_headers(const std::string& mime_type) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "sandbox; default-src 'none'"},
      {"X-Content-Type-Options", "nosniff"},
  };
  std::string_view type = mime_type;
  // Whatever is not listed here, the application/octet-stream fallback included, gets the download
  // header.
  bool passive = (type.starts_with("image/") && type != "image/svg+xml") || type.starts_with("audio/") ||
                 type.starts_with("video/") || type.starts_with("font/") || type == "text/plain" ||
                 type == "application/pdf" || type == "application/json";
  if (!passive) headers.emplace_back("Content-Disposition", "attachment");
  return headers;
}

}  // namespace tovrane::shell
