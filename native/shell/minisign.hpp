// Minisign signature checks for update packages (Ed25519 through OpenSSL).
//
// A public key is given as the base64 text of a minisign public-key file
// (an untrusted comment line, then the key line), or as that file's text,
// or as the key line alone. The key line decodes to "Ed", an 8-byte key id
// and the 32-byte Ed25519 key.
//
// A signature is given as the base64 text of a minisign signature file, or
// as the file's text: an untrusted comment line, the signature line ("Ed"
// for the data itself or "ED" for its BLAKE2b-512 hash, the key id, 64
// signature bytes), a "trusted comment: " line, and the global signature
// over the signature bytes followed by the trusted comment. Both signatures
// must verify and the key ids must agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace tovrane::shell {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The verified trusted comment, or why the data does not carry a valid
// signature of that key.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view data);

// Standard base64 (padding required); fails on anything else.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace tovrane::shell
