/*
 * Fills a buffer of the requested size from OpenSSL and spells each byte as two hexadecimal
 * digits, high half first, so the text is twice as long as the byte count.
 */
#include "platform/random_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

namespace tovrane::platform {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    std::fprintf(stderr, "[Platform] the random source failed\n");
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

}  // namespace tovrane::platform
