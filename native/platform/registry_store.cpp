/*
 * Keeps string values in one text file and holds nothing else between calls: a read parses the
 * whole file, and a change parses it, merges the new values into a sorted map and writes the map
 * back. The reading and writing sides share one escaping scheme, so escape_into and split_line
 * must change together. One mutex covers each load and each load-then-replace; without it, two
 * changes could start from the same old content and the later one would drop the other's values.
 */
#include "platform/registry_store.hpp"

#include <mutex>
#include <string_view>

#include "platform/file_operations.hpp"
#include "platform/file_reading.hpp"
#include "platform/os_error.hpp"

namespace tovrane::platform {

namespace {

// Shared by every store object, whichever file it names, because two objects in one process may
// point at the same file.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The backslash is escaped too; otherwise a stored backslash followed by "t" would come back as a
// tab.
void escape_into(const std::string& text, std::string& out) {
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

std::optional<std::vector<std::string>> split_line(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      // A backslash that ends the line escapes nothing, so the whole line is refused.
      if (++i >= line.size()) return std::nullopt;
      char next = line[i];
      if (next == '\\')
        fields.back() += '\\';
      else if (next == 't')
        fields.back() += '\t';
      else if (next == 'n')
        fields.back() += '\n';
      else
        return std::nullopt;
    } else {
      fields.back() += c;
    }
  }
  // Empty fields count: a default value's line has two tabs in a row and still gives three fields.
  if (fields.size() != 3) return std::nullopt;
  return fields;
}

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// The store holds a few short values.
constexpr std::size_t store_file_limit = 16 << 20;

Entries load(const std::filesystem::path& file) {
  Entries entries;
  auto read = read_file(file, store_file_limit);
  std::string_view rest = read.bytes;
  while (!rest.empty()) {
    auto feed = rest.find('\n');
    auto fields = split_line(std::string(rest.substr(0, feed)));
    // When a key and name occur on two lines, the later line wins.
    if (fields) entries[{(*fields)[0], (*fields)[1]}] = (*fields)[2];
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  return entries;
}

}  // namespace

Result<void> RegistryStore::set_values(const std::vector<Value>& values) {
  std::lock_guard lock(store_mutex());
  auto entries = load(file_);
  for (const auto& value : values) entries[{value.key, value.name}] = value.data;
  std::string text;
  for (const auto& [key, data] : entries) {
    escape_into(key.first, text);
    text += '\t';
    escape_into(key.second, text);
    text += '\t';
    escape_into(data, text);
    text += '\n';
  }
  if (file_.has_parent_path())
    if (std::error_code error = make_private_folder(file_.parent_path())) return make_error(os_error_text(error));
  if (auto written = replace_file_contents(file_, text, private_file_mode)) return make_error(os_error_text(written));
  return {};
}

std::optional<std::string> RegistryStore::get_value(const std::string& key, const std::string& name) const {
  std::lock_guard lock(store_mutex());
  auto entries = load(file_);
  auto found = entries.find({key, name});
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

std::map<std::pair<std::string, std::string>, std::string> RegistryStore::all() const {
  std::lock_guard lock(store_mutex());
  return load(file_);
}

}  // namespace tovrane::platform
