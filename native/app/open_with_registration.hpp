// Desktop integration, per user and without administrator rights:
// - the registry store keeps the key paths the system reads back (the URL
//   scheme and the "Open with" program id, its command and the 36 file
//   types);
// - a freedesktop desktop entry "com.tovrane.agent.app.desktop" in
//   $XDG_DATA_HOME/applications offers the system for those file types
//   (MimeType) and for "x-scheme-handler/tovrane", its Exec line quoted by
//   the desktop-entry rules so paths with spaces or quotes work; it names
//   the application's icon, installed beside it in the user's icon theme,
//   and the windows' class (the application identifier);
// - when present, xdg-mime makes it the scheme's handler and
//   update-desktop-database refreshes the cache; when absent, nothing is
//   said. No file type's default handler is changed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry_store.hpp"
#include "records/result.hpp"

namespace tovrane::app {

inline constexpr const char* desktop_entry_name = "com.tovrane.agent.app.desktop";

const std::vector<std::string>& open_with_extensions();
// The MIME types the desktop entry lists, the scheme handler last.
std::vector<std::string> desktop_entry_mime_types();
// One Exec argument quoted by the desktop-entry rules, then escaped as a
// string value ("%" doubled).
std::string desktop_exec_argument(const std::string& argument);
std::string desktop_entry_text(const std::filesystem::path& executable);
// Where the icon goes for an applications folder ($XDG_DATA_HOME/applications):
// the hicolor theme of the same data folder.
std::filesystem::path desktop_icon_folder(const std::filesystem::path& applications_folder);

// The URL-scheme keys; an error when the store cannot be written.
Result<void> register_url_scheme(platform::RegistryStore& store, const std::filesystem::path& executable,
                                 const std::string& identifier);

// Runs a desktop tool (program, arguments); false when it is not installed.
using ToolRunner = std::function<bool(const std::string&, const std::vector<std::string>&)>;
bool run_desktop_tool(const std::string& program, const std::vector<std::string>& arguments);

Result<void> register_open_with_file_types(platform::RegistryStore& store, const std::filesystem::path& executable,
                                           const std::filesystem::path& applications_folder,
                                           const ToolRunner& run_tool = run_desktop_tool);

}  // namespace tovrane::app
