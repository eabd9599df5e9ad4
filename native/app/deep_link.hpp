// Deep links of the "tovrane" scheme. The only one acted on is the desktop
// sign-in callback: host "auth" with a "token" query value that is not
// empty after trimming. The scheme is compared after lower-casing (URL
// parsing does that); the host keeps its case. An accepted link is stored
// as received (replacing an untaken one), announced to every window with
// "tovrane-deep-link" and window "main" is brought forward.
#pragma once

#include <string>
#include <string_view>

#include "app/frame_states.hpp"
#include "app/frame_windows.hpp"
#include "commands/application.hpp"
#include "commands/command_contract.hpp"

namespace tovrane::app {

// To every window: the accepted link as received.
inline constexpr commands::Event<std::string> deep_link_event{"tovrane-deep-link"};

bool is_accepted_deep_link(std::string_view text);
// windows may be null (no shell yet): then nothing is brought forward. The
// desktop's activation token of the start that handed the link over, when
// there is one, goes with the request to come forward.
void dispatch_deep_link(commands::Application& app, PendingDesktopAuthUrl& pending, FrameWindows* windows,
                        const std::string& text, const std::string& activation_token = {});

}  // namespace tovrane::app
