/*
 * Looks up the interface files compiled into the program and answers questions about their names
 * and types. Everything reads one constant generated table, so the pointers find_asset returns
 * stay valid while the program runs. The only computed state is the list of script hashes, built
 * on first use.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tovrane::shell {

std::span<const EmbeddedAsset> embedded_assets() { return {generated::assets, generated::asset_count}; }

const EmbeddedAsset* find_asset(std::string_view url_path) {
  if (url_path.empty() || url_path == "/") url_path = "/index.html";
  auto assets = embedded_assets();
  // The binary search depends on the table being sorted by path in byte order. It yields the first
  // entry not below the path, so the equality test afterwards tells a hit from a neighbour.
  auto found = std::lower_bound(
      assets.begin(), assets.end(), url_path,
      [](const EmbeddedAsset& asset, std::string_view path) { return std::string_view(asset.path) < path; });
  if (found == assets.end() || std::string_view(found->path) != url_path) return nullptr;
  return &*found;
}

bool interface_built() { return generated::interface_built; }

bool is_content_addressed(const EmbeddedAsset& asset) {
  constexpr std::string_view folder = "/assets/";
  constexpr std::size_t hash_length = 8;
  std::string_view path(asset.path);
  if (!path.starts_with(folder)) return false;
  std::string_view name = path.substr(folder.size());
  if (name.find('/') != std::string_view::npos) return false;
  auto dot = name.rfind('.');
  // Leaves room for one name character, a dash and eight hash characters: in "a-12345678.js" the
  // dot is at 10, the lowest index accepted.
  if (dot == std::string_view::npos || dot < hash_length + 2) return false;
  std::string_view hash = name.substr(dot - hash_length, hash_length);
  if (name[dot - hash_length - 1] != '-') return false;
  return std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Compares the first nine characters only, so a type with a charset parameter also counts.
bool is_html_page(const EmbeddedAsset& asset) { return std::strncmp(asset.mime_type, "text/html", 9) == 0; }

const std::string& embedded_script_hash_sources() {
  static std::once_flag once;
  static std::string sources;
  // Threads arriving during the first call wait until the list is complete; afterwards it is only
  // read.
  std::call_once(once, [] {
    for (const auto& asset : embedded_assets()) {
      if (std::strncmp(asset.mime_type, "text/javascript", 15) != 0) continue;
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(asset.data, asset.size, digest);
      // Base64 turns the 32 digest bytes into 4 * 11 = 44 characters; the extra byte holds the NUL
      // that EVP_EncodeBlock writes but does not count.
      unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
      int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
      if (!sources.empty()) sources += ' ';
      sources += "'sha256-";
      sources.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
      sources += '\'';
    }
  });
  return sources;
}

}  // namespace tovrane::shell
