// The dialog service ("dialog"): the folder and file pickers (open) and the
// message boxes (message, ask, confirm), shown by the front door over the
// calling window. The save dialog is not declared, so it is refused. The
// answer comes when the user closes the dialog: the chosen path (a list
// with multiple), null when cancelled; a boolean for ask and confirm.
#include "shell/services/services.hpp"

namespace tovrane::shell::services {

namespace {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr std::string_view record_name = "DialogFilter";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
BOOST_DESCRIBE_STRUCT(DialogFilter, (), (name, extensions))

using Paths = std::optional<std::vector<std::string>>;

Result<MessageDialogOptions> message_options(std::string message, std::optional<std::string> title,
                                             std::optional<std::string> kind) {
  MessageDialogOptions options;
  options.message = std::move(message);
  options.title = title.value_or("");
  auto chosen = kind.value_or("info");
  if (chosen == "warning")
    options.kind = MessageDialogOptions::Kind::warning;
  else if (chosen == "error")
    options.kind = MessageDialogOptions::Kind::error;
  else if (chosen != "info")
    return make_error("unknown dialog kind `" + chosen + "`: expected info, warning or error");
  return options;
}

// The chosen path, or every chosen path with multiple; null when cancelled.
void open(Answer<records::Value> answer, ShellWindowRef window, ShellCore& shell, std::optional<std::string> title,
          std::optional<bool> directory, std::optional<bool> multiple, std::optional<std::string> default_path,
          std::optional<std::vector<DialogFilter>> filters) {
  FrontDoor* door = shell.front_door();
  if (door == nullptr) return answer(make_error("Dialogs need a running front door."));
  FileDialogOptions options;
  options.title = title.value_or("");
  options.directory = directory.value_or(false);
  options.multiple = multiple.value_or(false);
  options.default_path = default_path.value_or("");
  if (filters)
    for (auto& filter : *filters) options.filters.emplace_back(std::move(filter.name), std::move(filter.extensions));
  door->open_file_dialog(*window, options, [answer, multiple = options.multiple](Result<Paths> chosen) {
    if (!chosen.ok()) return answer(make_error(chosen.error()));
    if (!chosen->has_value() || (*chosen)->empty()) return answer(records::Value());
    if (!multiple) return answer(records::Value((*chosen)->front()));
    records::Array paths;
    for (auto& path : **chosen) paths.emplace_back(path);
    answer(records::Value(std::move(paths)));
  });
}

// A message box with the given buttons; answers the choice, or null for a
// plain message.
auto message_box(std::optional<MessageDialogOptions::Buttons> buttons) {
  return [buttons](Answer<records::Value> answer, ShellWindowRef window, ShellCore& shell, std::string message,
                   std::optional<std::string> title, std::optional<std::string> kind) {
    FrontDoor* door = shell.front_door();
    if (door == nullptr) return answer(make_error("Dialogs need a running front door."));
    auto options = message_options(std::move(message), std::move(title), std::move(kind));
    if (!options.ok()) return answer(make_error(options.error()));
    if (buttons) options->buttons = *buttons;
    bool answers_choice = buttons.has_value();
    door->message_dialog(*window, *options, [answer, answers_choice](Result<bool> chosen) {
      if (!chosen.ok()) return answer(make_error(chosen.error()));
      answer(answers_choice ? records::Value(*chosen) : records::Value());
    });
  };
}

}  // namespace

void add_dialog_service(ServiceTable& table) {
  using commands::arg;
  using Buttons = MessageDialogOptions::Buttons;
  table.add_later<records::Value>(
      "dialog", "open", open, calling_window, shell_handle, arg<std::optional<std::string>>("title"),
      arg<std::optional<bool>>("directory"), arg<std::optional<bool>>("multiple"),
      arg<std::optional<records::PathText>>("defaultPath"), arg<std::optional<std::vector<DialogFilter>>>("filters"));
  const auto message = arg<std::string>("message");
  const auto title = arg<std::optional<std::string>>("title");
  const auto kind = arg<std::optional<std::string>>("kind");
  table.add_later<records::Value>("dialog", "message", message_box(std::nullopt), calling_window, shell_handle, message,
                                  title, kind);
  table.add_later<records::Value>("dialog", "ask", message_box(Buttons::yes_no), calling_window, shell_handle, message,
                                  title, kind);
  table.add_later<records::Value>("dialog", "confirm", message_box(Buttons::ok_cancel), calling_window, shell_handle,
                                  message, title, kind);
}

}  // namespace tovrane::shell::services
