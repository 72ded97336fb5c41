/*
 * Prepares the application in a fixed order: data folder, shared state, icon check, tray. The
 * first of these to fail ends the set-up, and the aborted flag tells setup_failure_line whether to
 * add its prefix; a failed make_private is merely logged. The tray's callbacks pass its events to
 * the functions of handlers.cpp.
 */
#include "app/setup.hpp"

#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "engine/state.hpp"

namespace qorv_vantora::app {

std::expected<void, SetupFailure> setup_app(App& app) {
  const auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(SetupFailure{"app_data_dir: " + data_dir.error().message(), true});

  // A state registered before stays; this one is dropped then.
  const auto state_file = *data_dir / "state.json";
  app.states().manage(state::AppState::load(state_file));
  // A file from an earlier version may be readable by others; every save writes it private anyway.
  if (auto made = state::make_private(state_file); !made) {
    log::logger<log_target::kState>()->warn("{}: {}", made.error().message(), made.error().cause());
  }

  const shell::RgbaImage& icon = app.context().default_window_icon;
  if (icon.rgba.empty()) return std::unexpected(SetupFailure{"the context has no default window icon", true});

  // The callbacks hold app by reference, so app must outlive the tray. The menu ids must stay the
  // ones handle_tray_menu_event compares with.
  shell::TraySpec tray{
      .id = std::string(kTrayIcon),
      .icon = icon,
      .tooltip = std::string(kTrayTooltip),
      .menu = {{std::string(kShowItem), "Показать окно", true},
               {std::string(kQuitItem), "Выйти из приложения", true}},
      .menu_on_left_click = false,
      .on_icon_event = [&app](const shell::TrayIconEvent& event) { handle_tray_icon_event(app, event); },
      .on_menu_event = [&app](std::string_view item) { handle_tray_menu_event(app, item); },
  };
  if (auto added = app.add_tray(std::move(tray)); !added) {
    return std::unexpected(SetupFailure{added.error().message(), false});
  }
  return {};
}

std::string setup_failure_line(const SetupFailure& failure) {
  // With aborted false, "no tray" becomes "Failed to setup app: no tray"; with true it stays "no
  // tray".
  return failure.aborted ? failure.text : "Failed to setup app: " + failure.text;
}

}  // namespace qorv_vantora::app
