// Per-run secrets: the invoke key that every page call must carry, the web
// front door's launch token and script nonces. All come from OpenSSL's
// random source; comparisons take the same time whatever the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/random_text.hpp"

namespace tovrane::shell {

using platform::random_hex;

// The invoke key of this run: 256 random bits.
inline std::string make_invoke_key() { return random_hex(32); }

// Compares without leaking through timing where the first difference lies.
bool secrets_equal(std::string_view given, std::string_view expected);

}  // namespace tovrane::shell
