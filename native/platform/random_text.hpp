// Random text from OpenSSL's random source, for secrets and for ids that
// must not collide across devices.
#pragma once

#include <cstddef>
#include <string>

namespace tovrane::platform {

// `bytes` random bytes as lower-case hexadecimal. Stops the process when the
// random source fails: a guessable secret is never acceptable.
std::string random_hex(std::size_t bytes);

}  // namespace tovrane::platform
