// Which file a relaunch starts. The running program's link names the file it
// was started from; once an update has renamed a new file over that path, the
// link names the old, unlinked inode with " (deleted)" appended, and starting
// that path would find nothing. The file now at the path, the installed one,
// is what starts instead, and only when it can be executed.
#pragma once

#include <filesystem>
#include <string>

#include "records/result.hpp"

namespace tovrane::shell {

// `link_target` is what /proc/self/exe reads as.
Result<std::filesystem::path> relaunch_executable(const std::string& link_target);

}  // namespace tovrane::shell
