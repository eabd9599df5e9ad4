// The shell's script services, one module each, declared in the shell's
// service table and answered under the configuration's scopes. The page
// reaches them with the module field; the bridge has already refused
// operations the table does not declare when a body runs.
#pragma once

#include "shell/shell_core.hpp"

namespace tovrane::shell::services {

void add_event_service(ServiceTable& table);
void add_app_service(ServiceTable& table);
void add_path_service(ServiceTable& table);
void add_fs_service(ServiceTable& table);
void add_dialog_service(ServiceTable& table);
void add_http_service(ServiceTable& table);
void add_shell_service(ServiceTable& table);
void add_process_service(ServiceTable& table);
void add_window_service(ServiceTable& table);
void add_notification_service(ServiceTable& table);
void add_updater_service(ServiceTable& table);
void add_keyring_service(ServiceTable& table);

// Every service above, into the shell's table.
void add_all_services(ShellCore& shell);
void add_all_services(ServiceTable& table);

// Opens an address with the system's handler when it matches the
// configuration's open pattern (the shell service's "open").
Result<void> open_address(const ShellConfiguration& configuration, const std::string& address);

}  // namespace tovrane::shell::services
