#pragma once
// The page's alert and confirm as native message dialogs: an alert does not hold the page up, a
// confirm waits for the user's answer. Other script dialogs keep WebKit's own.

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace qorv_vantora::linux_desktop {

// Dialogs are placed over `parent`, which must outlive the view.
void use_native_script_dialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace qorv_vantora::linux_desktop
