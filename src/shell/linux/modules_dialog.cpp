// "dialog": a folder chooser for the front end's folder picker, and message dialogs.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "shell/linux/glib_handles.hpp"
#include "shell/linux/modules.hpp"
#include "shell/linux/modules_common.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

// Neither dialog blocks its caller: each is shown, and the answer comes later through GTK's
// "response" signal. Until then the callback lives on the heap as the signal's data. The handlers
// use only that data and the dialog, not this object.
class GtkDialogs : public DialogBackend {
 public:
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void choose_folder(FolderChosen done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    // Modal, unlike the message dialog: the parent window takes no input until the folder is
    // chosen or the chooser is dismissed.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Held by the signal's data until the dialog is released, and released with it: a chooser
    // that never answers drops `done` and so rejects the call instead of leaving it waiting.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_folder_response), new FolderChosen(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<FolderChosen*>(data); }, GConnectFlags{});
    // The chooser owns itself (the creation reference) until it answers.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void show_message(Message message, std::function<void(bool)> done) override {
    const GtkMessageType type = message.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                                : message.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
    // The text goes in as an argument to "%s", not as the format, so a message such as "100% done"
    // is shown as it stands. If the parent window is destroyed first, the dialog goes with it and
    // no response is sent; `done` is then dropped uncalled.
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK,
                                               "%s", message.text.c_str());
    if (!message.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
    using Done = std::function<void(bool)>;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          // Moved into a local before the dialog is destroyed, so the callback no longer depends
          // on the signal's data, which belongs to the connection.
          Done callback = std::move(*static_cast<Done*>(data));
          gtk_widget_destroy(GTK_WIDGET(d));
          // Only the OK button counts as true; closing the window by other means sends a different
          // response and gives false.
          if (callback) callback(response == GTK_RESPONSE_OK);
        }),
        new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        GConnectFlags{});
    // Not modal: the page goes on while the message is shown.
    gtk_widget_show(dialog);
  }

 private:
  // Asked anew for each dialog, so it follows the window of the moment; without a function or a
  // window the dialog simply has no parent.
  GtkWindow* parent() const { return parent_ ? parent_() : nullptr; }

  static void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    FolderChosen done = std::move(*static_cast<FolderChosen*>(data));
    // Three outcomes share this type: an empty optional when the user cancels, a path when a
    // folder is accepted, and an error when the accepted folder has no local path.
    Result<std::optional<std::string>> chosen = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
      GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      if (file) {
        chosen = std::string(file.get());
      } else {
        chosen = fail("the chosen folder is not a folder of this computer");
      }
    }
    // Drops the creation reference, so it comes after the last use of the chooser, reading its
    // file name.
    g_object_unref(dialog);
    if (done) done(std::move(chosen));
  }

  std::function<GtkWindow*()> parent_;
};

class DialogModule : public shell::Module {
 public:
  explicit DialogModule(std::unique_ptr<DialogBackend> backend) : backend_(std::move(backend)) {}

  std::string_view name() const override { return "dialog"; }

  // "save" is known but answered as unsupported, while an unknown command gets the not-found text.
  void call(std::string_view command, shell::Call call, shell::Responder responder) override {
    if (command == "open") return open(call, std::move(responder));
    if (command == "message") return message(call, std::move(responder));
    if (command == "save") return responder.reject(modules::not_supported(call.command));
    responder.reject(shell::command_not_found(call.command));
  }

 private:
  // Only {"options":{"directory":true}}, with `multiple` absent or false, reaches the chooser.
  // With {} or {"options":null} both flags stay false, and the call is rejected as one for files.
  void open(const shell::Call& call, shell::Responder responder) {
    bool directory = false;
    bool multiple = false;
    auto read =
        modules::read_args_object(call, {"options"}, [&](std::string_view, json::Reader& r) -> Status {
          if (r.take_null()) return {};
          return modules::read_object(r, {"directory", "multiple"},
                                      [&](std::string_view key, json::Reader& o) -> Status {
                                        auto flag = o.read_bool();
                                        if (!flag) return std::unexpected(flag.error());
                                        (key == "directory" ? directory : multiple) = *flag;
                                        return {};
                                      });
        });
    if (!read) return responder.reject(read.error().message());
    // The front end asks for one folder; choosing files, or several entries, has no user.
    if (!directory)
      return responder.reject(modules::not_supported(call.command) + " for files, only for a folder");
    if (multiple) return responder.reject(modules::not_supported(call.command) + " for several folders");

    // std::function needs a copyable callable, so the responder is shared rather than moved into
    // the lambda. The lambda holds nothing of the module, so an answer may arrive after the module
    // is gone.
    auto answer = std::make_shared<shell::Responder>(std::move(responder));
    backend_->choose_folder([answer](Result<std::optional<std::string>> chosen) {
      if (!chosen) return answer->reject(chosen.error().message());
      // Cancelling is an ordinary answer, not a failure: the page receives null.
      if (!*chosen) return answer->resolve("null");
      // The page and the commands handle paths as text: a path that is no UTF-8 cannot travel
      // there unchanged, and a changed one would name another folder.
      if (!text::is_valid_utf8(**chosen)) {
        return answer->reject("the chosen folder's path is not valid UTF-8: " + text::utf8_lossy(**chosen));
      }
      answer->resolve(modules::json_string(**chosen));
    });
  }

  void message(const shell::Call& call, shell::Responder responder) {
    // Optional so that a missing message can be told from an empty one: "" is accepted and shown.
    std::optional<std::string> text;
    DialogBackend::Message message;
    auto read = modules::read_args_object(
        call, {"message", "title", "kind"}, [&](std::string_view key, json::Reader& r) -> Status {
          // A null title or kind counts as not given; a null message goes on to the text reader
          // like any other value.
          if (key != "message" && r.take_null()) return {};
          std::string value;
          if (auto s = json::read_value(r, value); !s) return s;
          if (key == "message") {
            text = std::move(value);
          } else if (key == "title") {
            // Past this branch the key can only be "kind", since read_object passes on listed keys
            // alone.
            message.title = std::move(value);
          } else if (value == "info" || value == "warning" || value == "error") {
            message.kind = value == "info"      ? DialogBackend::MessageKind::info
                           : value == "warning" ? DialogBackend::MessageKind::warning
                                                : DialogBackend::MessageKind::error;
          } else {
            return fail("unknown kind \"" + value + "\", expected info, warning or error");
          }
          return {};
        });
    // Runs only when reading succeeded, so it never replaces an earlier error. The command prefix
    // is written out here because read_args_object, which otherwise adds it, has already returned.
    if (read && !text) read = fail("invalid args for command " + call.command + ": missing field `message`");
    if (!read) return responder.reject(read.error().message());
    message.text = std::move(*text);
    auto answer = std::make_shared<shell::Responder>(std::move(responder));
    backend_->show_message(std::move(message), [answer](bool ok) { answer->resolve(ok ? "true" : "false"); });
  }

  std::unique_ptr<DialogBackend> backend_;
};

}  // namespace

// `parent` is kept and called whenever a dialog opens, so whatever it captures must live as long
// as the backend.
std::unique_ptr<DialogBackend> make_gtk_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_unique<GtkDialogs>(std::move(parent));
}

std::unique_ptr<shell::Module> make_dialog_module(std::unique_ptr<DialogBackend> backend) {
  return std::make_unique<DialogModule>(std::move(backend));
}

}  // namespace qorv_vantora::linux_desktop
