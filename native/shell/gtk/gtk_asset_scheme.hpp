// The application's two URI schemes in WebKit: the embedded interface files
// and local files under the asset scope.
#pragma once

#include "shell/gtk/gtk_state.hpp"

namespace tovrane::shell::gtk {

// Registers both schemes on the state's context, as secure and CORS-enabled.
void register_application_schemes(GtkFrontDoor::State& state);

}  // namespace tovrane::shell::gtk
