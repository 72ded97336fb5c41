#pragma once
// The application context: everything the shell needs from the executable itself, built once at
// start before the shell exists, and only read afterwards.

#include <memory>

#include "core/error.hpp"
#include "shell/config.hpp"
#include "shell/manifest.hpp"
#include "shell/stored_front_end.hpp"

namespace qorv_vantora::shell {

// How the front end reaches the shell: directly from the window's page, with no isolating page.
enum class PagePattern { plain };

struct AppContext {
  CompiledConfig config;
  std::unique_ptr<const StoredFrontEnd> front_end;
  RgbaImage default_window_icon;  // borrowed from the executable; also the tray's picture
  // No application icon and no tray icon of its own: the set-up takes the tray's picture from the
  // default window icon.
  ProductInfo product;
  PagePattern pattern = PagePattern::plain;
  acl::Manifest manifest;
  // No module scripts are injected as global objects: the page imports the shell's interface.
};

}  // namespace qorv_vantora::shell

namespace qorv_vantora::run {

// Builds the context in one straight pass. Fails only when a compiled-in text does not parse (the
// development address, the version, a window pattern of the manifest), which is a build fault.
Result<shell::AppContext> inner(shell::StoredFrontEnd front_end);

}  // namespace qorv_vantora::run
