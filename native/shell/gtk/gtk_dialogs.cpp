// The native file chooser and message box, modal to their window.
#include <memory>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_front_door.hpp"
#include "shell/gtk/gtk_page_window.hpp"

namespace tovrane::shell::gtk {

void GtkFrontDoor::open_file_dialog(ShellWindow& parent, const FileDialogOptions& options, FileDialogDone done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             toplevel_of(parent), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.default_path.empty()) {
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
  }
  for (const auto& [name, extensions] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* callback = new FileDialogDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<FileDialogDone> finish(static_cast<FileDialogDone*>(data));
                     std::optional<std::vector<std::string>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* item = names; item; item = item->next) {
                         chosen->emplace_back(static_cast<char*>(item->data));
                         g_free(item->data);
                       }
                       g_slist_free(names);
                     }
                     (*finish)(std::move(chosen));
                     g_object_unref(native);
                   }),
                   callback);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkFrontDoor::message_dialog(ShellWindow& parent, const MessageDialogOptions& options, MessageDialogDone done) {
  GtkMessageType type = options.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageDialogOptions::Kind::error ? GTK_MESSAGE_ERROR
                                                                            : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = options.buttons == MessageDialogOptions::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                           : options.buttons == MessageDialogOptions::Buttons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                                       : GTK_BUTTONS_OK;
  GtkWidget* dialog =
      gtk_message_dialog_new(toplevel_of(parent), GTK_DIALOG_MODAL, type, buttons, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* callback = new MessageDialogDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     std::unique_ptr<MessageDialogDone> finish(static_cast<MessageDialogDone*>(data));
                     (*finish)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   callback);
  gtk_widget_show(dialog);
}

}  // namespace tovrane::shell::gtk
