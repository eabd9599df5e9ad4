// The application information service ("app"): the version, the product
// name and the shell's version, all from the generated configuration.
#include "shell/services/service_support.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

void add_app_service(ShellCore& shell) {
  shell.add_service("app", [](ServiceCall&& call) {
    const auto& configuration = call.shell->configuration();
    if (call.command == "version" || call.command == "shell_version")
      return call.reply.resolve(records::Value(configuration.version));
    if (call.command == "name") return call.reply.resolve(records::Value(configuration.product_name));
    call.reply.reject(not_allowed(call.module, call.command));
  });
}

void add_all_services(ShellCore& shell) {
  add_event_service(shell);
  add_app_service(shell);
  add_path_service(shell);
  add_fs_service(shell);
  add_dialog_service(shell);
  add_http_service(shell);
  add_shell_service(shell);
  add_process_service(shell);
  add_window_service(shell);
  add_notification_service(shell);
  add_updater_service(shell);
}

}  // namespace tovrane::shell::services
