#pragma once
// WebDriver automation of the window. Only a test build (CMake option QV_AUTOMATION) has it; the
// product lets no automation or inspector client in.

#include <functional>
#include <memory>

#include "engine/pipeline.hpp"
#include "shell/config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace qorv_vantora::linux_desktop {
class AppActivation;
class DialogBackend;
}  // namespace qorv_vantora::linux_desktop

namespace qorv_vantora::linux_desktop::automation {

// Whether this build is driven by WebDriver: its view is created as automation-controlled, and its
// page dialogs stay WebKit's own, which the WebDriver alert commands can answer.
bool enabled();

// Before anything of WebKit starts. The product drops inspector server addresses it may have
// inherited, so that no local client can attach to its page; a test build says on standard error
// that it is one and dies with its launcher.
void prepare_process();

// A test build hands `view` to the first automation session and calls `on_session_closed` when
// the session closes it. The product does nothing.
void allow(WebKitWebContext* context, WebKitWebView* view, std::function<void()> on_session_closed);

// A test build offers the application's action "close-window" on the session bus: a close request on
// the window of the view given to allow(), as a window manager's close button makes one. The product
// offers nothing.
void offer_close_request(AppActivation& activation);

// A test build takes the backend's address and the interval between two looks at a growing file
// from the test's environment (QV_E2E_API_BASE, QV_E2E_LOOK_INTERVAL_MS), where given. The
// product keeps its compiled-in settings and reads no environment variable.
void adjust_engine_settings(watcher::Settings& settings);

// A test build asks for updates at the backend of QV_E2E_API_BASE, where given: the compiled-in
// backend address at the start of each endpoint is replaced by it. The product changes nothing.
void adjust_updater_settings(shell::UpdaterSettings& settings);

// A test build answers every folder choice with the folder that QV_E2E_CHOSEN_FOLDER names, where
// given, in place of showing GTK's chooser; messages stay those of `dialogs`. The product hands
// `dialogs` back unchanged and reads no environment variable.
std::unique_ptr<DialogBackend> adjust_dialogs(std::unique_ptr<DialogBackend> dialogs);

}  // namespace qorv_vantora::linux_desktop::automation
