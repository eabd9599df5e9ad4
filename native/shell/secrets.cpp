#include "shell/secrets.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace tovrane::shell {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    std::fprintf(stderr, "[Shell] the random source failed; cannot make this run's secrets\n");
    std::abort();
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char byte : buffer) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

bool secrets_equal(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace tovrane::shell
