// Operating-system error texts as the product shows them: the system's
// message followed by " (os error N)", N being the error number.
#pragma once

#include <string>
#include <system_error>

namespace tovrane::platform {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);
// errno as an error code of the system category.
std::error_code last_os_error();

}  // namespace tovrane::platform
