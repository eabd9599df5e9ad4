/*
 * Turns minisign key and signature texts into bytes and checks the Ed25519 signatures through
 * OpenSSL. Both texts go through file_text, which unwraps a base64 copy of a file, then lines,
 * then decode_base64, whose output must have an exact length before it is read by offset.
 * verify_minisign takes the key that parse_minisign_public_key returns and checks layout,
 * algorithm and key id before it does any hashing or signature work. The trusted comment is
 * returned only after both signatures hold. No state is kept between calls.
 */
#include "shell/minisign.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace tovrane::shell {

namespace {

// Returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Splits at LF and drops one CR before it: "a\r\nb\n" gives "a" and "b", with no empty line after
// the final newline. Empty lines in between are kept. The views point into text.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

// The file text: given directly, or as the base64 of the file.
std::string file_text(std::string_view given) {
  // Trimming comes first: otherwise the newline that ends a one-line base64 text would make it
  // look like a whole file.
  given = trim(given);
  if (given.find('\n') != std::string_view::npos) return std::string(given);
  auto decoded = decode_base64(given);
  // A bare key line is valid base64 too, so decoding alone proves nothing; only the comment prefix
  // marks a wrapped file.
  if (decoded.ok() && decoded->find("untrusted comment:") == 0) return *decoded;
  return std::string(given);
}

// The pointers carry no lengths: public_key must have 32 readable bytes and signature 64. False
// also covers a failure inside OpenSSL, so a failed setup is never taken for a match.
bool ed25519_verify(const std::uint8_t* public_key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, 32), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL offers it
  // only through the one-shot EVP_DigestVerify.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  unsigned char digest[64];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1 || length != 64)
    return make_error("cannot hash the update package");
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Built at compile time. Bytes outside the alphabet map to -1, "=" among them, so padding in the
  // middle, as in "A=BC", is refused by the digit loop.
  static constexpr auto values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
  }();
  text = trim(text);
  if (text.empty() || text.size() % 4 != 0) return make_error("invalid base64 text");
  // Padding is one or two "=" closing the last group, and the bits it
  // leaves over are zero: any other text has more than one reading.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string_view digits = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : digits) {
    int value = values[static_cast<unsigned char>(c)];
    if (value < 0) return make_error("invalid base64 text");
    // Old bits are never cleared; they shift off the top. At most 12 low bits are in use at a
    // time, so 32 are enough.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // "TWE=" decodes to "Ma" with two zero bits left over. "TWF=" would give the same two bytes but
  // leaves 01, so it is refused.
  if ((bits & ((1u << held) - 1)) != 0) return make_error("invalid base64 text");
  return out;
}

std::string encode_base64(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text: 3 input bytes need 4
  // + 1. The resize below cuts it off again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::string file = file_text(text);
  std::string_view key_line;
  for (auto line : lines(file)) {
    line = trim(line);
    // The first line that is neither blank nor a comment is the key, and later lines are ignored.
    // With no such line key_line stays empty, which decode_base64 refuses.
    if (line.empty() || line.rfind("untrusted comment:", 0) == 0) continue;
    key_line = line;
    break;
  }
  auto decoded = decode_base64(key_line);
  // 42 is 2 bytes of "Ed", 8 of key id and 32 of key; the copies below rely on this check.
  if (!decoded.ok() || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0)
    return make_error("The update public key is not a minisign public key.");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), decoded->data() + 2, 8);
  std::memcpy(key.key.data(), decoded->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view data) {
  std::string file = file_text(signature);
  auto all = lines(file);
  // Lines keep their trailing spaces: they belong to a trusted comment, which
  // may also be empty ("trusted comment: " or, with the space lost, "trusted comment:").
  std::vector<std::string_view> content;
  // Dropping blank lines fixes the positions used below, 0 to 3. The views point into file, which
  // must live until the return.
  for (auto line : all)
    if (!trim(line).empty()) content.push_back(line);
  if (content.size() < 4 || trim(content[0]).rfind("untrusted comment:", 0) != 0 ||
      (content[2].rfind("trusted comment: ", 0) != 0 && content[2] != "trusted comment:"))
    return make_error("The update signature is not a minisign signature.");
  auto signature_bytes = decode_base64(trim(content[1]));
  if (!signature_bytes.ok() || signature_bytes->size() != 74)
    return make_error("The update signature is not a minisign signature.");
  std::string algorithm = signature_bytes->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return make_error("The update signature uses an unknown algorithm.");
  if (std::memcmp(signature_bytes->data() + 2, key.key_id.data(), 8) != 0)
    return make_error("The update was signed with another key.");
  const auto* raw_signature = reinterpret_cast<const std::uint8_t*>(signature_bytes->data() + 10);

  std::string hashed;
  // hashed is declared outside the branch because message may end up viewing it until the check
  // below.
  std::string_view message = data;
  if (algorithm == "ED") {
    hashed = TRY(blake2b512(data));
    message = hashed;
  }
  if (!ed25519_verify(key.key.data(), raw_signature, message))
    return make_error("The update's signature does not match its contents.");

  // "trusted comment:" has 16 characters and the prefix 17. Without the min, substr would throw
  // for a comment that lost its space; with it the comment is empty.
  std::string_view trusted_comment = content[2].substr(std::min(content[2].size(), std::strlen("trusted comment: ")));
  auto global_signature = decode_base64(trim(content[3]));
  if (!global_signature.ok() || global_signature->size() != 64)
    return make_error("The update signature is not a minisign signature.");
  // The length is explicit because signature bytes may contain zeros.
  std::string signed_comment(reinterpret_cast<const char*>(raw_signature), 64);
  signed_comment += trusted_comment;
  if (!ed25519_verify(key.key.data(), reinterpret_cast<const std::uint8_t*>(global_signature->data()), signed_comment))
    return make_error("The update signature's trusted comment does not verify.");
  return std::string(trusted_comment);
}

}  // namespace tovrane::shell
