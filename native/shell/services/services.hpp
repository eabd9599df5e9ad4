// The shell's script services, one module each, answered under the
// configuration's allowlist and scopes. The page reaches them with the
// module field; the bridge has already refused operations the allowlist
// does not list when a handler runs.
#pragma once

#include "shell/shell_core.hpp"

namespace tovrane::shell::services {

void add_event_service(ShellCore& shell);
void add_app_service(ShellCore& shell);
void add_path_service(ShellCore& shell);
void add_fs_service(ShellCore& shell);
void add_dialog_service(ShellCore& shell);
void add_http_service(ShellCore& shell);
void add_shell_service(ShellCore& shell);
void add_process_service(ShellCore& shell);
void add_window_service(ShellCore& shell);
void add_notification_service(ShellCore& shell);
void add_updater_service(ShellCore& shell);

// Every service above.
void add_all_services(ShellCore& shell);

}  // namespace tovrane::shell::services
