// The application's icon: one square PNG (256 pixels), built into the
// program. The windows show it, and the desktop entry names it by the
// application identifier once it is installed in the user's icon theme.
#pragma once

#include <span>

namespace tovrane::platform {

std::span<const unsigned char> application_icon_png();

}  // namespace tovrane::platform
