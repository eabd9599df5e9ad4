// The per-user registry: a small key/value store file standing in for the
// user's part of a system registry. Keys are paths written with "\" (as
// "Software\Classes\tovrane"); each holds named string values, the empty
// name being the key's default value.
//
// File form: one line per value, "key<TAB>name<TAB>data", with "\\", "\t"
// and "\n" escaped; lines the store cannot read are kept out. Every change
// rewrites the whole file through a temporary file renamed over it, so a
// crash leaves the old or the new store, never half of one. Writers within
// one process are serialised; the store is reread before every change so
// values written by an earlier start stay.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace tovrane::platform {

class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Sets the values in order, in one rewrite of the file.
  struct Value {
    std::string key;
    std::string name;
    std::string data;
  };
  Result<void> set_values(const std::vector<Value>& values);
  Result<void> set_value(const std::string& key, const std::string& name, const std::string& data) {
    return set_values({{key, name, data}});
  }
  std::optional<std::string> get_value(const std::string& key, const std::string& name) const;
  // Every value, by key and name (for tests and diagnostics).
  std::map<std::pair<std::string, std::string>, std::string> all() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tovrane::platform
