/*
 * Answers the web view's "script-dialog" signal with GTK message dialogs and no nested main loop:
 * the signal handler returns at once, and a confirm's result reaches WebKit later from the
 * response handler.
 */
#include "shell/linux/script_dialogs.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qorv_vantora::linux_desktop {

namespace {

// Owns the reference taken when the signal was connected and drops it last. Only OK confirms;
// Cancel, Escape or closing the window gives false.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  // Set before the close, which lets the page's script resume with this answer.
  webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(script_dialog);
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script_dialog, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  // FALSE leaves prompt and before-unload dialogs to WebKit's default handler.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  const auto flags = alert ? GTK_DIALOG_DESTROY_WITH_PARENT
                           : static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  // The page's text goes through "%s", so a message such as "50%d" is shown literally.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(data), flags, alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", webkit_script_dialog_get_message(script_dialog));
  if (alert) {
    // Answered at once: the page goes on while the dialog stays until the user closes it.
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
  } else {
    // The page waits until the dialog is closed with its answer.
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response),
                     webkit_script_dialog_ref(script_dialog));
  }
  gtk_widget_show(dialog);
  // With no extra reference held, as for an alert, WebKit finishes the script dialog on return.
  return TRUE;
}

}  // namespace

void use_native_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace qorv_vantora::linux_desktop
