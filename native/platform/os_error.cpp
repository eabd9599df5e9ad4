// Operating-system error texts; see os_error.hpp.
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tovrane::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace tovrane::platform
