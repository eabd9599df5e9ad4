// Provider keys of the AI assistant, kept out of the settings: in the
// desktop keyring (Secret Service, through libsecret) when one runs on the
// session bus, else in one file in the application's data folder,
// "secrets/provider-keys.json", readable by its owner only (0600, folder
// 0700). A key stored in the file stays readable after a keyring appears.
// Names are short identifiers; secrets never appear in error texts.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "records/result.hpp"

namespace tovrane::shell {

class ProviderKeyStore {
 public:
  enum class Backend { automatic, keyring, file };

  explicit ProviderKeyStore(std::filesystem::path data_folder, Backend backend = Backend::automatic);

  Result<void> store(const std::string& name, const std::string& secret);
  Result<std::optional<std::string>> read(const std::string& name);
  Result<void> remove(const std::string& name);
  // "keyring", or the fallback file's path.
  Result<std::string> location();

  std::filesystem::path fallback_file() const;

 private:
  Backend resolved_backend();

  std::mutex mutex_;
  std::filesystem::path data_folder_;
  Backend backend_;
};

// True when a Secret Service answers, or can be started, on the session bus.
bool secret_service_available();

}  // namespace tovrane::shell
