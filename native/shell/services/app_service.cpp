// The application information service ("app"): the version, the product
// name and the shell's version, all from the generated configuration.
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

Result<std::string> version(ShellCore& shell) { return shell.configuration().version; }

}  // namespace

void add_app_service(ServiceTable& table) {
  table.add_now("app", "version", version, shell_handle);
  table.add_now("app", "shell_version", version, shell_handle);
  table.add_now(
      "app", "name", [](ShellCore& shell) -> Result<std::string> { return shell.configuration().product_name; },
      shell_handle);
}

void add_all_services(ShellCore& shell) { add_all_services(shell.services()); }

void add_all_services(ServiceTable& table) {
  add_event_service(table);
  add_app_service(table);
  add_path_service(table);
  add_fs_service(table);
  add_dialog_service(table);
  add_http_service(table);
  add_shell_service(table);
  add_process_service(table);
  add_window_service(table);
  add_notification_service(table);
  add_updater_service(table);
  add_keyring_service(table);
}

}  // namespace tovrane::shell::services
