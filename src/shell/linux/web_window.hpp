#pragma once
// A window of the shell: a GTK window holding a web view that shows a stored page through our own
// scheme, with the command bridge, the navigation lock and the page's dialogs. GTK stays out of
// this header.

#include <functional>
#include <memory>
#include <string>

#include "shell/channel.hpp"
#include "shell/config.hpp"
#include "shell/stored_front_end.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qorv_vantora::linux_desktop {

struct WebWindowOptions {
  // The opener's link setting: qualifying clicks on outside links go to the system's handler.
  bool open_links_outside = false;
  // A close request (the window manager's close button). Returns true to cancel the close.
  std::function<bool()> on_close_request{};
  // Every call of the page, on the main thread.
  std::function<void(shell::Call, shell::Responder)> on_call{};
  // Test builds: the WebDriver session closed the window.
  std::function<void()> on_automation_closed{};
};

class WebWindow {
 public:
  // Creates the window from `settings` (shown at once when they say so) and loads its page.
  // `front_end` must outlive the window. Needs GTK to be initialised.
  WebWindow(const shell::WindowSettings& settings, const shell::StoredFrontEnd& front_end,
            const shell::RgbaImage& icon, WebWindowOptions options);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const;
  // The title as the window shows it.
  std::string title() const;
  void show();
  void focus();
  void unminimize();
  void hide();
  // The startup id of the launch that asks for the window, for the next show and focus: on X11 it
  // ends the launcher's startup notification and lets the window manager give the focus; on
  // Wayland it is the activation token that lets the compositor do so.
  void set_startup_id(const std::string& id);

  GtkWindow* gtk_window() const;

  // Events and channel messages to the page.
  std::shared_ptr<shell::PageSink> page() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv_vantora::linux_desktop
