/*
 * Compares secrets with CRYPTO_memcmp, which needs equal lengths, so differing sizes are refused
 * first.
 */
#include "shell/secrets.hpp"

#include <openssl/crypto.h>

namespace tovrane::shell {

bool secrets_equal(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace tovrane::shell
