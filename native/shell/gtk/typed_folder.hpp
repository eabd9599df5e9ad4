// The folder a path typed into the folder chooser's location entry names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell::gtk {

// The absolute, normalised folder `typed` names when it is an existing
// folder: "~" stands for `home`, a relative path is taken from
// `current_folder` (none when that is empty). Anything else, none.
std::optional<std::string> typed_folder(std::string_view typed, std::string_view current_folder, std::string_view home);

}  // namespace tovrane::shell::gtk
