// The dialog service ("dialog"): the folder and file pickers (open) and the
// message boxes (message, ask, confirm), shown by the front door over the
// calling window. The save dialog is refused by the configuration. The
// answer comes when the user closes the dialog: the chosen path (a list
// with multiple), null when cancelled; a boolean for ask and confirm.
#include "shell/services/service_support.hpp"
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

Result<FileDialogOptions> file_options(ServiceCall& call) {
  FileDialogOptions options;
  options.title = TRY(argument<std::optional<std::string>>(call, "title")).value_or("");
  options.directory = TRY(argument<std::optional<bool>>(call, "directory")).value_or(false);
  options.multiple = TRY(argument<std::optional<bool>>(call, "multiple")).value_or(false);
  options.default_path = TRY(argument<std::optional<std::string>>(call, "defaultPath")).value_or("");
  auto filters = TRY(argument<std::optional<std::vector<DialogFilter>>>(call, "filters"));
  if (filters)
    for (auto& filter : *filters) options.filters.emplace_back(std::move(filter.name), std::move(filter.extensions));
  return options;
}

Result<MessageDialogOptions> message_options(ServiceCall& call) {
  MessageDialogOptions options;
  options.message = TRY(argument<std::string>(call, "message"));
  options.title = TRY(argument<std::optional<std::string>>(call, "title")).value_or("");
  auto kind = TRY(argument<std::optional<std::string>>(call, "kind")).value_or("info");
  if (kind == "warning")
    options.kind = MessageDialogOptions::Kind::warning;
  else if (kind == "error")
    options.kind = MessageDialogOptions::Kind::error;
  else if (kind != "info")
    return make_error("unknown dialog kind `" + kind + "`: expected info, warning or error");
  return options;
}

}  // namespace

void add_dialog_service(ShellCore& shell) {
  shell.add_service("dialog", [](ServiceCall&& call) {
    FrontDoor* door = call.shell->front_door();
    auto reply = std::make_shared<commands::ReplyChannel>(std::move(call.reply));
    if (door == nullptr) return reply->reject("Dialogs need a running front door.");
    if (call.command == "open") {
      auto options = file_options(call);
      if (!options.ok()) return reply->reject(options.error());
      bool multiple = options->multiple;
      door->open_file_dialog(*call.window, *options, [reply, multiple](auto chosen) {
        if (!chosen.ok()) return reply->reject(chosen.error());
        if (!chosen->has_value() || (*chosen)->empty()) return reply->resolve(records::Value());
        if (!multiple) return reply->resolve(records::Value((*chosen)->front()));
        records::Array paths;
        for (auto& path : **chosen) paths.emplace_back(path);
        reply->resolve(records::Value(std::move(paths)));
      });
      return;
    }
    auto options = message_options(call);
    if (!options.ok()) return reply->reject(options.error());
    if (call.command == "ask") options->buttons = MessageDialogOptions::Buttons::yes_no;
    if (call.command == "confirm") options->buttons = MessageDialogOptions::Buttons::ok_cancel;
    bool answers_choice = call.command != "message";
    door->message_dialog(*call.window, *options, [reply, answers_choice](Result<bool> chosen) {
      if (!chosen.ok()) return reply->reject(chosen.error());
      reply->resolve(answers_choice ? records::Value(*chosen) : records::Value());
    });
  });
}

}  // namespace tovrane::shell::services
