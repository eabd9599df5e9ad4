// The keyring service ("keyring"): the AI assistant's provider keys, kept
// in the desktop keyring or, with none running, in the 0600 fallback file of
// the data folder (shell/keyring.hpp). store, read, remove and location;
// bus and file work run on the blocking pool.
#include "shell/keyring.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

void add_keyring_service(ServiceTable& table) {
  using commands::arg;
  struct Holder {
    std::mutex mutex;
    std::unique_ptr<ProviderKeyStore> store;
    ProviderKeyStore& get(ShellCore& shell) {
      std::lock_guard lock(mutex);
      if (!store) store = std::make_unique<ProviderKeyStore>(shell.app().folders().data);
      return *store;
    }
  };
  auto holder = std::make_shared<Holder>();
  table.add_blocking(
      "keyring", "store",
      [holder](ShellCore& shell, std::string name, std::string secret) {
        return holder->get(shell).store(name, secret);
      },
      shell_handle, arg<std::string>("name"), arg<std::string>("secret"));
  table.add_blocking(
      "keyring", "read", [holder](ShellCore& shell, std::string name) { return holder->get(shell).read(name); },
      shell_handle, arg<std::string>("name"));
  table.add_blocking(
      "keyring", "remove", [holder](ShellCore& shell, std::string name) { return holder->get(shell).remove(name); },
      shell_handle, arg<std::string>("name"));
  table.add_blocking(
      "keyring", "location", [holder](ShellCore& shell) { return holder->get(shell).location(); }, shell_handle);
}

}  // namespace tovrane::shell::services
