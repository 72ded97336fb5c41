/*
 * Works out which commands the window may call. Compact word lists are expanded into a catalogue
 * of permissions and sets for each module, and the exceptions to the general rule are added on
 * top. The granted names are then followed through the sets, recursively, down to single
 * permissions, which fill the manifest's tables of allowed commands, denied commands and scopes.
 * The catalogues must be complete before that step, because a name they lack ends it with an
 * error. The manifest finally takes the catalogues over.
 */
#include "shell/manifest.hpp"

#include <utility>

namespace qorv_vantora::shell::acl {

namespace {

// Lists below are space-separated words.
std::vector<std::string_view> words(std::string_view list) {
  // The words are views into the list's own text, so they are valid only as long as that text is;
  // the constant lists here live for the whole program.
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const size_t space = list.find(' ');
    // A space at the very front means an empty word, which is dropped, so double spaces do no
    // harm. For the last word no space is found, and the substring runs to the end.
    if (space != 0) out.push_back(list.substr(0, space));
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The catalogues. One rule covers nearly all of it: each command has a permission "allow-" and one
// "deny-" plus its name with hyphens for underscores, allowing or denying just that command.

struct ModuleCommands {
  // The module's name as grants write it, up to the last colon: "core:menu" in
  // "core:menu:default".
  std::string_view key;
  std::string_view in_default;  // commands whose "allow-" permission the default set lists, in order
  // Commands that get the same two permissions but stay out of the default set, so a grant must
  // reach them in some other way.
  std::string_view others;
};

// An entry with two empty lists, such as "core", still creates a catalogue, to be filled in by
// later code.
constexpr ModuleCommands kModules[] = {
    {"autostart", "enable disable is_enabled", ""},
    {"core", "", ""},
    // "shell_version" answers the version of the shell itself.
    {"core:app",
     "bundle_type identifier name register_listener remove_listener shell_version supports_multiple_windows "
     "version",
     "app_hide app_show default_window_icon fetch_data_store_identifiers remove_data_store set_app_theme "
     "set_dock_visibility"},
    {"core:event", "emit emit_to listen unlisten", ""},
    {"core:image", "from_bytes from_path new rgba size", ""},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     ""},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory", ""},
    {"core:resources", "close", ""},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     ""},
    {"core:webview", "get_all_webviews internal_toggle_devtools webview_position webview_size",
     "clear_all_browsing_data create_webview create_webview_window print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size set_webview_zoom "
     "webview_close webview_hide webview_show"},
    {"core:window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused "
     "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme title",
     "center close create destroy hide maximize minimize request_user_attention set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
     "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging toggle_maximize unmaximize "
     "unminimize"},
    {"dialog", "message save open", ""},
    {"fs", "",
     "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
     "read_text_file_lines read_text_file_lines_next remove rename seek size "
     "start_accessing_security_scoped_resource stat stop_accessing_security_scoped_resource truncate unwatch "
     "watch write write_file write_text_file"},
    {"log", "log", ""},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types register_listener "
     "remove_active request_permission show",
     ""},
    {"opener", "open_url reveal_item_in_dir", "open_path"},
    {"process", "exit restart", ""},
    {"store", "clear delete entries get get_store has keys length load reload reset save set values", ""},
    {"updater", "check download install download_and_install", ""},
};

// Only permission names take hyphens. The commands inside a permission keep their underscores, so
// "allow-is-enabled" allows "is_enabled".
std::string hyphenated(std::string_view command) {
  std::string s(command);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

std::string allow_id(std::string_view command) {
  return "allow-" + hyphenated(command);
}

// Puts all the listed commands into a single permission: one word for the general rule, several
// for the file-system groups.
Permission allowing(std::string_view commands) {
  Permission p;
  for (auto c : words(commands)) p.allow.emplace_back(c);
  return p;
}

Permission denying(std::string_view commands) {
  Permission p;
  for (auto c : words(commands)) p.deny.emplace_back(c);
  return p;
}

// For "autostart", whose default list is "enable disable is_enabled", this gives six permissions
// and a default set of "allow-enable", "allow-disable" and "allow-is-enabled".
Catalogue by_rule(const ModuleCommands& m) {
  Catalogue c;
  for (auto list : {m.in_default, m.others}) {
    for (auto command : words(list)) {
      c.permissions.emplace(allow_id(command), allowing(command));
      c.permissions.emplace("deny-" + hyphenated(command), denying(command));
    }
  }
  // The members carry no module name, so the resolver looks them up in the catalogue they came
  // from.
  for (auto command : words(m.in_default)) c.default_set.members.push_back(allow_id(command));
  return c;
}

// File-system permissions that allow groups of commands.
constexpr std::pair<std::string_view, std::string_view> kFsGroups[] = {
    {"read-meta", "exists fstat lstat read_dir size stat"},
    {"read-dirs", "exists read_dir"},
    {"read-files",
     "exists fstat lstat open read read_file read_text_file read_text_file_lines read_text_file_lines_next "
     "seek size stat"},
    {"read-all",
     "exists fstat lstat open read read_dir read_file read_text_file read_text_file_lines "
     "read_text_file_lines_next seek size stat unwatch watch"},
    {"write-files",
     "copy_file create ftruncate open remove rename seek truncate write write_file write_text_file"},
    {"write-all",
     "copy_file create ftruncate mkdir open remove rename seek truncate write write_file write_text_file"},
    // These two name the app-directory scope permissions as commands; they add command keys.
    {"create-app-specific-dirs", "mkdir scope-app-index"},
    {"read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists "
     "scope-app-recursive"},
};

// Directory groups of the file-system scopes; each stands for "$" + its name in upper case, "app"
// for the five application directories.
constexpr std::string_view kFsDirGroups =
    "app appcache appconfig appdata applocaldata applog audio cache config data desktop document download "
    "exe "
    "font home localdata log picture public resource runtime temp template video";

std::vector<std::string> group_dirs(std::string_view group) {
  if (group == "app") return {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
  std::string dir = "$";
  // Works for the letters a to z only, which is all the group names contain: "font" becomes
  // "$FONT".
  for (char c : group) dir += static_cast<char>(c - 'a' + 'A');
  return {dir};
}

Permission path_scope(std::string_view group, std::string_view below) {
  Permission p;
  for (const auto& dir : group_dirs(group)) {
    p.scope_allow.push_back({"path", dir});
    if (!below.empty()) p.scope_allow.push_back({"path", dir + std::string(below)});
  }
  return p;
}

void add_fs_exceptions(Catalogue& fs) {
  // These lines extend permissions that the general rule has already made. Run before it, they
  // would create new ones, and the rule's own emplace would then leave them without their main
  // command.
  fs.permissions["allow-read-text-file-lines"].allow.emplace_back("read_text_file_lines_next");
  fs.permissions["allow-write-file"].allow.insert(fs.permissions["allow-write-file"].allow.end(),
                                                  {"open", "write"});
  // An emplace leaves an existing entry untouched, so a group whose name was already taken would
  // be dropped without an error.
  for (const auto& [id, commands] : kFsGroups) fs.permissions.emplace(id, allowing(commands));
  // These carry neither commands nor scopes, but the names must exist: "deny-default" lists two of
  // them, and the default set includes it, so resolving "fs:default" would otherwise fail.
  for (std::string_view id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    fs.permissions.emplace(id, Permission{});
  }
  // Each group yields three scopes and six sets. For "home", "allow-home-read" joins "read-all"
  // with "scope-home", and "allow-home-read-recursive" joins it with "scope-home-recursive".
  for (auto group : words(kFsDirGroups)) {
    const std::string scope = "scope-" + std::string(group);
    fs.permissions.emplace(scope, path_scope(group, "/*"));
    fs.permissions.emplace(scope + "-index", path_scope(group, ""));
    fs.permissions.emplace(scope + "-recursive", path_scope(group, "/**"));
    const std::string set = "allow-" + std::string(group);
    fs.sets.emplace(set + "-meta", PermissionSet{{"read-meta", scope + "-index"}});
    fs.sets.emplace(set + "-meta-recursive", PermissionSet{{"read-meta", scope + "-recursive"}});
    fs.sets.emplace(set + "-read", PermissionSet{{"read-all", scope}});
    fs.sets.emplace(set + "-read-recursive", PermissionSet{{"read-all", scope + "-recursive"}});
    fs.sets.emplace(set + "-write", PermissionSet{{"write-all", scope}});
    fs.sets.emplace(set + "-write-recursive", PermissionSet{{"write-all", scope + "-recursive"}});
  }
  fs.sets.emplace("deny-default", PermissionSet{{"deny-webview-data-linux", "deny-webview-data-windows"}});
  // Replaces the whole list, which the general rule left empty because the module has no default
  // commands.
  fs.default_set.members = {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"};
}

// ---------------------------------------------------------------------------------------------
// The grant: what the window "main" may use, for pages of the stored front end only. Nothing of
// "autostart" or "log" is granted: the native side alone uses them.

constexpr std::string_view kGrant[] = {
    "core:default",          "core:menu:default", "core:tray:default",     "dialog:default",
    "dialog:allow-open",     "fs:default",        "notification:default",  "opener:default",
    "opener:allow-open-url", "process:default",   "process:allow-restart", "store:default",
    "updater:default",
};

// "core:path:default" -> {"core:path", "default"}; an unqualified member belongs to `module`.
std::pair<std::string_view, std::string_view> split_member(std::string_view member, std::string_view module) {
  // The last colon is the one that counts, since module names can contain one themselves; the
  // first would split "core:path:default" after "core".
  const size_t colon = member.rfind(':');
  if (colon == std::string_view::npos) return {module, member};
  return {member.substr(0, colon), member.substr(colon + 1)};
}

// Carries what stays the same through the recursion: the catalogues to search, the entry copied to
// each command reached, and the manifest being filled. Rows are added as they are found, so after
// an error the manifest is only partly filled and must be dropped.
struct Resolver {
  const Catalogues& catalogues;
  CommandEntry entry;
  Manifest& out;

  // "core:default" leads to "core:path:default", then to "allow-basename" in "core:path", and ends
  // as an entry under "plugin:path|basename". A set must not lead back to itself, because the
  // recursion stops only at a permission or an error.
  Status grant(std::string_view module, std::string_view id) {
    const auto catalogue = catalogues.find(module);
    if (catalogue == catalogues.end())
      return fail("unknown permission module \"" + std::string(module) + "\"");
    const Catalogue& c = catalogue->second;
    const PermissionSet* set = nullptr;
    // The default set is a field of its own and not in the map of sets, so it is matched by name
    // first. Sets are tried before permissions, so a set would win over a permission of the same
    // name.
    if (id == "default") {
      set = &c.default_set;
    } else if (auto s = c.sets.find(id); s != c.sets.end()) {
      set = &s->second;
    }
    if (set) {
      for (const auto& member : set->members) {
        const auto [m, i] = split_member(member, module);
        // The first member that fails ends the whole grant, and its error is passed up unchanged.
        if (auto s = grant(m, i); !s) return s;
      }
      return {};
    }
    const auto p = c.permissions.find(id);
    if (p == c.permissions.end()) {
      return fail("unknown permission \"" + std::string(module) + ":" + std::string(id) + "\"");
    }
    const Permission& permission = p->second;
    // A permission without commands is a pure scope and applies to the module as a whole.
    // "allow-default-urls", for example, adds its four address patterns to the row of "opener".
    if (permission.allow.empty() && permission.deny.empty()) {
      ScopeRow& row = out.global_scopes[std::string(module)];
      row.allow.insert(row.allow.end(), permission.scope_allow.begin(), permission.scope_allow.end());
      row.deny.insert(row.deny.end(), permission.scope_deny.begin(), permission.scope_deny.end());
      return {};
    }
    // Repeated grants are not merged: "opener:default" and "opener:allow-open-url" both reach
    // "open_url", so its key gets two equal entries.
    for (const auto& command : permission.allow) out.allowed[command_key(module, command)].push_back(entry);
    for (const auto& command : permission.deny) out.denied[command_key(module, command)].push_back(entry);
    return {};
  }
};

}  // namespace

Catalogues module_catalogues() {
  Catalogues all;
  for (const auto& m : kModules) all.emplace(m.key, by_rule(m));

  // The catalogue already exists from the loop above. Its default set holds only qualified names,
  // so granting "core:default" brings in the defaults of nine other modules.
  Catalogue& core = all["core"];
  for (std::string_view module :
       {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    core.default_set.members.push_back("core:" + std::string(module) + ":default");
  }

  Catalogue& dialog = all["dialog"];
  // "ask" and "confirm" are not commands in the module's list; their permissions act on "message",
  // so denying either one denies that command.
  for (std::string_view alias : {"ask", "confirm"}) {
    dialog.permissions.emplace("allow-" + std::string(alias), allowing("message"));
    dialog.permissions.emplace("deny-" + std::string(alias), denying("message"));
  }

  Catalogue& opener = all["opener"];
  // Only a scope is filled in, no commands; the commands that open addresses come from the rest of
  // the default set.
  Permission default_urls;
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    default_urls.scope_allow.push_back({"url", std::string(url)});
  }
  opener.permissions.emplace("allow-default-urls", std::move(default_urls));
  opener.default_set.members.push_back("allow-default-urls");

  // Has to follow the loop that applies the general rule, since it changes permissions made there.
  add_fs_exceptions(all["fs"]);
  return all;
}

std::span<const std::string_view> granted() {
  // The list is a constant with static lifetime, so the returned span stays valid.
  return kGrant;
}

std::string command_key(std::string_view module_key, std::string_view command) {
  // Only the prefix with its colon is removed: "core:path" with "basename" gives
  // "plugin:path|basename", while "fs" with "read" gives "plugin:fs|read".
  if (module_key.starts_with("core:")) module_key.remove_prefix(5);
  return "plugin:" + std::string(module_key) + "|" + std::string(command);
}

Result<Manifest> resolve(Catalogues catalogues, std::span<const std::string_view> grant,
                         std::string_view window) {
  Manifest m;
  // The resolver refers to the local catalogues and manifest and does not copy them, so both must
  // stay in place until the loop is done.
  Resolver r{catalogues, CommandEntry{.windows = {std::string(window)}}, m};
  for (auto qualified : grant) {
    const size_t colon = qualified.rfind(':');
    // A member of a set can fall back on the set's own module, but a grant has none to fall back
    // on, so it must name one.
    if (colon == std::string_view::npos) return fail("unqualified grant \"" + std::string(qualified) + "\"");
    if (auto s = r.grant(qualified.substr(0, colon), qualified.substr(colon + 1)); !s) {
      return std::unexpected(s.error());
    }
  }
  // Moved only after the last lookup, as the resolver reads the catalogues until then. On an error
  // the function has already returned, and the partly filled manifest is gone.
  m.catalogues = std::move(catalogues);
  return m;
}

Result<Manifest> build_manifest() {
  // Every entry made here names the window "main", the only one in this manifest.
  return resolve(module_catalogues(), granted(), "main");
}

}  // namespace qorv_vantora::shell::acl
