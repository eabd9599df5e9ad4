/*
 * Registers the application for source files and for its own address scheme, in the registry
 * through a store and on the desktop through an entry file with an icon. One table feeds both: its
 * extensions go to the registry, its MIME types into the entry. register_open_with_file_types
 * writes the registry values first, then the icon, then the entry that names it, and runs the
 * desktop tools last, when the entry exists. register_url_scheme stands apart and writes only the
 * registry values of the scheme.
 */
#include "app/open_with_registration.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/application_icon.hpp"
#include "platform/application_identity.hpp"
#include "platform/child_process.hpp"
#include "platform/file_operations.hpp"
#include "platform/os_error.hpp"

namespace tovrane::app {

namespace fs = std::filesystem;

namespace {

// Used both as the key that holds the open command and as the name each extension refers to; the
// two must stay equal or the extensions point at nothing.
constexpr const char* program_id = "Tovrane.SourceFile";
constexpr const char* classes = "Software\\Classes";

// Extensions are stored without a dot; the registration adds it where the registry needs one.
struct ExtensionType {
  const char* extension;
  const char* mime_type;
};

// The order here is the order of both derived lists. A new row reaches the registry and the
// desktop entry without further changes.
constexpr ExtensionType extension_types[] = {
    {"ts", "text/x-typescript"},
    {"tsx", "text/x-tsx"},
    {"js", "text/javascript"},
    {"jsx", "text/jsx"},
    {"json", "application/json"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"css", "text/css"},
    {"scss", "text/x-scss"},
    {"less", "text/x-less"},
    {"html", "text/html"},
    {"py", "text/x-python"},
    {"rs", "text/rust"},
    {"go", "text/x-go"},
    {"dart", "text/x-dart"},
    {"java", "text/x-java"},
    {"kt", "text/x-kotlin"},
    {"kts", "text/x-kotlin"},
    {"c", "text/x-csrc"},
    {"h", "text/x-chdr"},
    {"cpp", "text/x-c++src"},
    {"cc", "text/x-c++src"},
    {"cxx", "text/x-c++src"},
    {"hpp", "text/x-c++hdr"},
    {"hh", "text/x-c++hdr"},
    {"hxx", "text/x-c++hdr"},
    {"sh", "application/x-shellscript"},
    {"bash", "application/x-shellscript"},
    {"yml", "application/x-yaml"},
    {"yaml", "application/x-yaml"},
    {"toml", "application/toml"},
    {"php", "application/x-php"},
    {"sql", "application/sql"},
    {"ini", "text/x-ini"},
    {"env", "text/plain"},
    {"txt", "text/plain"},
};

// Both parts are quoted so that spaces do not split them: "C:\My Apps\t.exe" "%1". Windows puts
// the path of the opened file in place of %1.
std::string quoted_open_command(const fs::path& executable) { return "\"" + executable.string() + "\" \"%1\""; }

}  // namespace

const std::vector<std::string>& open_with_extensions() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid; the language makes this initialization happen once even with several threads.
  static const std::vector<std::string> extensions = [] {
    std::vector<std::string> list;
    for (const auto& type : extension_types) list.emplace_back(type.extension);
    return list;
  }();
  return extensions;
}

// Keeps the first occurrence of each type, so cpp, cc and cxx together add a single
// "text/x-c++src".
std::vector<std::string> desktop_entry_mime_types() {
  std::vector<std::string> types;
  for (const auto& type : extension_types)
    if (std::find(types.begin(), types.end(), type.mime_type) == types.end()) types.emplace_back(type.mime_type);
  // Address schemes are announced in the same list as file types; this one lets the entry be made
  // the default for tovrane addresses.
  types.emplace_back("x-scheme-handler/tovrane");
  return types;
}

// Two passes whose order matters, since the second must also escape the backslashes the first one
// added. A '$' becomes \$ and then \\$; a single backslash becomes two and then four.
std::string desktop_exec_argument(const std::string& argument) {
  // Quoting rule: inside double quotes, '"', '`', '$' and '\' take a
  // backslash. Then the string-value rule escapes each backslash again,
  // and a literal '%' is written "%%".
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // A lone '%' would be read as the start of a field code, and a raw line break would end the Exec
  // line early, so both are written in escaped form.
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\t')
      value += "\\t";
    else if (c == '\r')
      value += "\\r";
    else
      value += c;
  }
  return value;
}

// Goes from the applications folder to its sibling: "/x/share/applications" gives
// "/x/share/icons/hicolor/256x256/apps". The folder must come without a trailing slash, or
// parent_path would remove only that slash.
fs::path desktop_icon_folder(const fs::path& applications_folder) {
  return applications_folder.parent_path() / "icons" / "hicolor" / "256x256" / "apps";
}

// Icon holds the bare identifier, which the icon theme resolves to the PNG of the same name
// written at registration. The %u stays outside the quoted program, because a field code must not
// be quoted or have its '%' doubled.
std::string desktop_entry_text(const fs::path& executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tovrane\n"
      "Comment=A development environment for AI coding agents\n"
      "Exec=" +
      desktop_exec_argument(executable.string()) +
      " %u\n"
      "Terminal=false\n"
      "Categories=Development;IDE;\n"
      "StartupNotify=true\n"
      "Icon=" +
      std::string(platform::application_identifier) +
      "\n"
      "StartupWMClass=" +
      std::string(platform::application_identifier) +
      "\n"
      "MimeType=";
  // Each type is followed by ';', the last one included, as the list form of a desktop entry
  // expects.
  for (const auto& type : desktop_entry_mime_types()) text += type + ";";
  text += "\n";
  return text;
}

// Windows takes a class key for an address scheme when it carries a "URL Protocol" value; its
// presence counts, not its content.
Result<void> register_url_scheme(platform::RegistryStore& store, const fs::path& executable,
                                 const std::string& identifier) {
  std::string key = std::string(classes) + "\\tovrane";
  return store.set_values({
      {key, "", "URL:" + identifier},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", executable.string() + ",0"},
      {key + "\\shell\\open\\command", "", executable.string() + " \"%1\""},
  });
}

// Waits for the tool to end and is true only for exit code 0; a tool that cannot start or ends
// without a code gives false.
bool run_desktop_tool(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ChildOptions options;
  options.program = program;
  options.arguments = arguments;
  auto child = platform::ChildProcess::start(options);
  if (!child.ok()) return false;
  (*child)->close_input();
  // The output is read and thrown away, because a child whose pipe fills up would stop and never
  // exit.
  auto exit = (*child)->pump([](platform::ChildProcess::Stream, std::string_view) {});
  return exit.code && *exit.code == 0;
}

// Can be run again: existing folders are accepted and the two files are replaced. A failure
// returns at once and leaves the earlier steps in place.
Result<void> register_open_with_file_types(platform::RegistryStore& store, const fs::path& executable,
                                           const fs::path& applications_folder, const ToolRunner& run_tool) {
  std::string file_name = executable.filename().string();
  // A path that ends in a slash has no file name, and the application key would then end in a bare
  // backslash.
  if (file_name.empty()) file_name = "tovrane";
  std::string command = quoted_open_command(executable);
  std::string program_key = std::string(classes) + "\\" + program_id;
  std::string application_key = std::string(classes) + "\\Applications\\" + file_name;
  std::vector<platform::RegistryStore::Value> values = {
      {program_key, "", "Tovrane source file"},
      {program_key + "\\DefaultIcon", "", "\"" + executable.string() + "\",0"},
      {program_key + "\\shell\\open\\command", "", command},
      {application_key, "FriendlyAppName", "Tovrane"},
      {application_key + "\\shell\\open\\command", "", command},
  };
  // For "ts" this adds ".ts" under SupportedTypes and the program id under ".ts\OpenWithProgids".
  // The information is in the value names, so the data is empty. This offers the application for
  // the extension without making it the default.
  for (const auto& extension : open_with_extensions()) {
    values.push_back({application_key + "\\SupportedTypes", "." + extension, ""});
    values.push_back({std::string(classes) + "\\." + extension + "\\OpenWithProgids", program_id, ""});
  }
  TRY_VOID(store.set_values(values));

  std::error_code error;
  fs::create_directories(applications_folder, error);
  if (error) return make_error(platform::os_error_text(error));
  // The icon the entry names, in the user's icon theme beside the entry.
  fs::path icons = desktop_icon_folder(applications_folder);
  fs::create_directories(icons, error);
  if (error) return make_error(platform::os_error_text(error));
  auto icon = platform::application_icon_png();
  // The call gives back an error code, which is true on failure, so the branch is the error path.
  if (auto written = platform::replace_file_contents(icons / (std::string(platform::application_identifier) + ".png"),
                                                     std::string(icon.begin(), icon.end())))
    return make_error(platform::os_error_text(written));
  if (auto written =
          platform::replace_file_contents(applications_folder / desktop_entry_name, desktop_entry_text(executable)))
    return make_error(platform::os_error_text(written));
  (void)run_tool("xdg-mime", {"default", desktop_entry_name, "x-scheme-handler/tovrane"});
  (void)run_tool("update-desktop-database", {applications_folder.string()});
  // The results of both tools are ignored on purpose of this return: a desktop without them still
  // counts as registered once the files are written.
  return {};
}

}  // namespace tovrane::app
