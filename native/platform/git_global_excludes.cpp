// Reading git's configuration syntax far enough to find core.excludesFile:
// sections "[name]" and "[name \"sub\"]", keys with or without "= value",
// "#" and ";" comments, quoted values, the escapes \\ \" \n \t \b and line
// continuation. A file git itself would refuse gives no value.
#include "platform/git_global_excludes.hpp"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/file_reading.hpp"
namespace tovrane::platform {

namespace {

// A git configuration file larger than this is none of the user's.
constexpr std::size_t config_file_limit = 100 << 20;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& byte : result) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  return result;
}

bool is_key_character(int byte) { return std::isalnum(byte) || byte == '-'; }

// A one-pass cursor over the text. It keeps only a view, so the text must outlive the parser.
// Bytes travel as ints from 0 to 255, the range the <cctype> functions accept.
class ConfigParser {
 public:
  explicit ConfigParser(std::string_view text) : text_(text) {
    // Without this a leading byte order mark would be taken for the first byte of a key and the
    // whole text refused.
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // Calls found(section, subsection_present, key, value_or_null) per entry;
  // false when the text is not valid configuration.
  template <class Found>
  bool parse(Found&& found) {
    std::string section;
    bool has_subsection = false;
    bool in_comment = false;
    for (;;) {
      const int byte = next();
      if (byte == '\n') {
        // next() also answers a newline at the end of the text, so an entry on an unterminated
        // last line is finished first. Only the read after it arrives here with at_end_ set.
        if (at_end_) return true;
        in_comment = false;
        continue;
      }
      if (in_comment || std::isspace(byte)) continue;
      if (byte == '#' || byte == ';') {
        in_comment = true;
        continue;
      }
      if (byte == '[') {
        if (!read_section(section, has_subsection)) return false;
        continue;
      }
      if (!std::isalpha(byte)) return false;
      std::string key(1, static_cast<char>(std::tolower(byte)));
      std::optional<std::string> value;
      if (!read_entry(key, value)) return false;
      found(section, has_subsection, key, value);
    }
  }

 private:
  // Folds "\r\n" into one newline, so callers test for a single line end. A lone "\r" is passed on
  // and counts as white space. Reading past the end sets at_end_ and gives a newline, however
  // often it is repeated.
  int next() {
    if (position_ >= text_.size()) {
      at_end_ = true;
      return '\n';
    }
    int byte = static_cast<unsigned char>(text_[position_++]);
    if (byte == '\r' && position_ < text_.size() && text_[position_] == '\n')
      byte = static_cast<unsigned char>(text_[position_++]);
    return byte;
  }

  bool read_section(std::string& section, bool& has_subsection) {
    section.clear();
    has_subsection = false;
    for (;;) {
      const int byte = next();
      if (at_end_) return false;
      if (byte == ']') return true;
      if (std::isspace(byte)) {
        // White space after the name can only lead to a quoted subsection, so the flag is set
        // before that is read.
        has_subsection = true;
        return read_subsection();
      }
      if (!is_key_character(byte) && byte != '.') return false;
      section.push_back(static_cast<char>(std::tolower(byte)));
    }
  }

  // Checks the syntax of the quoted name but does not store it, as callers learn only that there
  // is one. A backslash takes the next byte with it, so an escaped quote does not end the name.
  // The closing bracket must follow the quote directly.
  bool read_subsection() {
    int byte;
    do byte = next();
    while (byte != '\n' && std::isspace(byte));
    if (byte != '"') return false;
    for (;;) {
      byte = next();
      if (byte == '\n') return false;
      if (byte == '"') break;
      if (byte == '\\') {
        byte = next();
        if (byte == '\n') return false;
      }
    }
    return next() == ']';
  }

  // The key arrives holding its first letter, already lowercased. The value stays unset for a key
  // alone on its line, while "key =" gives an empty string; read_git_config_value depends on that
  // difference.
  bool read_entry(std::string& key, std::optional<std::string>& value) {
    int byte;
    for (;;) {
      byte = next();
      if (at_end_) break;
      if (!is_key_character(byte)) break;
      key.push_back(static_cast<char>(std::tolower(byte)));
    }
    while (byte == ' ' || byte == '\t') byte = next();
    if (byte == '\n') return true;  // a key alone: no value
    if (byte == '#' || byte == ';') {
      while (next() != '\n') {
      }
      return true;
    }
    if (byte != '=') return false;
    return read_value(value);
  }

  // Unquoted white space is counted, not stored, until another value byte proves it lies inside
  // the value. For "= a  b  ; note" the two spaces before "b" are written, and those before the
  // comment are dropped. Leading white space is skipped because the text is still empty, and an
  // inner tab comes out as a space. White space within quotes is kept as it is.
  bool read_value(std::optional<std::string>& value) {
    std::string text;
    bool quoted = false;
    bool in_comment = false;
    std::size_t pending_spaces = 0;
    for (;;) {
      int byte = next();
      if (byte == '\n') {
        if (quoted) return false;
        value = std::move(text);
        return true;
      }
      if (in_comment) continue;
      if (std::isspace(byte) && !quoted) {
        if (!text.empty()) ++pending_spaces;
        continue;
      }
      if (!quoted && (byte == ';' || byte == '#')) {
        in_comment = true;
        continue;
      }
      text.append(pending_spaces, ' ');
      pending_spaces = 0;
      if (byte == '\\') {
        byte = next();
        if (byte == '\n') {
          // A backslash before a real newline joins the lines and adds nothing, but at the end of
          // the text there is no line to join.
          if (at_end_) return false;
          continue;
        }
        if (byte == 't')
          byte = '\t';
        else if (byte == 'b')
          byte = '\b';
        else if (byte == 'n')
          byte = '\n';
        else if (byte != '\\' && byte != '"')
          return false;
        text.push_back(static_cast<char>(byte));
        continue;
      }
      if (byte == '"') {
        quoted = !quoted;
        continue;
      }
      text.push_back(static_cast<char>(byte));
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  bool at_end_ = false;
};

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

GitUserEnvironment GitUserEnvironment::from_process() {
  GitUserEnvironment environment;
  environment.home = environment_text("HOME");
  environment.xdg_config_home = environment_text("XDG_CONFIG_HOME");
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) environment.config_global = global;
  return environment;
}

std::optional<std::string> read_git_config_value(std::string_view text, std::string_view section,
                                                 std::string_view key) {
  const std::string wanted_section = lowered(section);
  const std::string wanted_key = lowered(key);
  std::optional<std::string> result;
  // The last matching entry decides. "excludesFile = a" followed by a bare "excludesFile" gives
  // nothing, and a further entry with a value clears the flag again. A syntax error later in the
  // text also discards what was found before it.
  bool key_without_value = false;
  const bool valid =
      ConfigParser(text).parse([&](const std::string& found_section, bool has_subsection, const std::string& found_key,
                                   const std::optional<std::string>& value) {
        if (has_subsection || found_section != wanted_section || found_key != wanted_key) return;
        result = value;
        key_without_value = !value;
      });
  if (!valid || key_without_value) return std::nullopt;
  return result;
}

std::optional<std::string> locate_git_global_excludes(const GitUserEnvironment& environment) {
  const std::string config_home = !environment.xdg_config_home.empty()
                                      ? environment.xdg_config_home
                                      : (environment.home.empty() ? std::string() : environment.home + "/.config");

  std::vector<std::string> config_files;
  // An empty GIT_CONFIG_GLOBAL is treated here like an unset one. A non-empty one replaces both
  // usual files.
  if (environment.config_global && !environment.config_global->empty()) {
    config_files.push_back(*environment.config_global);
  } else {
    if (!config_home.empty()) config_files.push_back(config_home + "/git/config");
    if (!environment.home.empty()) config_files.push_back(environment.home + "/.gitconfig");
  }

  std::optional<std::string> configured;
  for (const auto& file : config_files) {
    const FileRead text = read_file(file, config_file_limit);
    if (!text.ok()) continue;
    // A file that can't be read, is invalid or lacks a usable value leaves the value of the
    // earlier file standing.
    if (auto value = read_git_config_value(text.bytes, "core", "excludesFile")) configured = std::move(value);
  }
  if (configured) {
    if (configured->empty()) return std::nullopt;
    if (*configured == "~") return environment.home;
    // Dropping only the tilde keeps the slash: "~/x" with the home "/home/u" becomes "/home/u/x".
    // Forms such as "~name/x" are returned as written.
    if (configured->starts_with("~/")) return environment.home + configured->substr(1);
    return configured;
  }
  if (config_home.empty()) return std::nullopt;
  return config_home + "/git/ignore";
}

}  // namespace tovrane::platform
