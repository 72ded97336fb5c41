#pragma once
// The application's compiled-in configuration: what the shell needs to create the window, serve
// the page and start its modules. Everything here is fixed when the executable is built; there is
// no file, option or environment variable that changes it.
//
// Not every value is read: many settings below (most window flags, the security defaults, the
// development address, the packaging icons, the authors) hold what the shell does anyway. They stay
// as the configuration's own record, so that the whole configuration the application is built with
// is written in one place and its tests check it whole, not only the part that code asks for.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace qorv_vantora::shell {

// A version number: major.minor.patch[-pre-release][+build metadata].
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
  friend bool operator==(const Version&, const Version&) = default;
};

// Semantic-versioning syntax: numeric parts without leading zeros, dot-separated identifiers of
// [0-9A-Za-z-] after "-" and "+", numeric pre-release identifiers without leading zeros.
Result<Version> parse_version(std::string_view text);
std::string to_string(const Version& v);

// An http(s) address, enough of one for the development server: scheme, host, port, path.
struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string host;
  uint16_t port = 0;
  std::string path;  // starts with "/"
  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};
Result<HttpUrl> parse_http_url(std::string_view text);

// The one window. Every setting after the first five keeps the shell's default.
struct WindowSettings {
  std::string label;
  std::string url;  // a page of the stored front end
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;

  // At start the window is created, shown and focused.
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool center = false;  // the system places it
  std::optional<double> min_width{}, min_height{}, max_width{}, max_height{};
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;  // shown in the window switcher
  bool drag_drop = true;      // the shell's own drag-and-drop handling
  bool link_previews = true;
  bool javascript = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool https_scheme = false;
  // Not set, so the web view's own defaults apply: user agent, proxy, data directory and store,
  // parent window, window class, background colour, theme, devtools switch, throttling.
};

// The shell's security defaults. The permissions come from the manifest, not from here.
struct SecuritySettings {
  // Pages are served without a policy header and no nonces are written into them.
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  // The protocol that would serve arbitrary local files to the page: off, nothing allowed.
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  // The front end runs directly in the window's page, with no isolating page in between.
  bool isolation_page = false;
  std::vector<std::string> inline_capabilities;
  std::map<std::string, std::string> extra_headers;
};

// The updater module's settings, handed to it as JSON under "updater".
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates with {{target}} and {{current_version}}
  std::string pubkey;                  // Base64 of the two-line minisign public key text
};

// Settings of the built-in modules by module name, each a JSON object text. Modules without an
// entry start with none.
using ModuleSettings = std::map<std::string, std::string, std::less<>>;

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data directory; notifications post under it
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool tray_icon = false;  // none configured: the set-up builds the tray icon in code
  bool private_macos_api = false;
  bool global_script_object = false;  // the front end imports the shell's interface as modules
  HttpUrl dev_url;            // the front end's development server; this build serves the stored files
  std::string frontend_dist;  // where the front end's build writes its output
  std::vector<std::string> packaging_icons;
  ModuleSettings modules;
};

struct ProductInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string program_name;
};

// The default window icon: 8-bit RGBA pixels, rows from the top, borrowed from the executable.
struct RgbaImage {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the updater puts for {{target}}: no target is configured, so it is the system's name.
inline constexpr std::string_view kUpdaterTarget = "linux";

// Fails only when a compiled-in text does not parse (the development address).
Result<CompiledConfig> compiled_config();
// Fails only when the compiled-in version does not parse.
Result<ProductInfo> product_info();
UpdaterSettings updater_settings();
RgbaImage default_window_icon();

// The endpoint template with every {{target}} and {{current_version}} filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view current_version);

// The module settings as one JSON object: {"updater":{...}}.
std::string modules_json(const ModuleSettings& modules);

}  // namespace qorv_vantora::shell

QV_JSON_RECORD(qorv_vantora::shell::UpdaterSettings, qorv_vantora::json::field("endpoints", &R::endpoints),
               qorv_vantora::json::field("pubkey", &R::pubkey));
