#pragma once
// The permission manifest: which commands of the shell's built-in modules the front end may call,
// from which window and page, and within which scopes. Built once at start from the modules'
// catalogues and this program's grant, then only read.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora::shell::acl {

// A scope entry: one field ("url" for the opener, "path" for the file system) holding a wildcard
// pattern.
struct ScopeEntry {
  std::string key;
  std::string pattern;
  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

struct Permission {
  std::vector<std::string> allow{};  // command names
  std::vector<std::string> deny{};
  std::vector<ScopeEntry> scope_allow{};
  std::vector<ScopeEntry> scope_deny{};
};

// Members are identifiers of the same module ("allow-open") or qualified by another module's key
// ("core:path:default").
struct PermissionSet {
  std::vector<std::string> members;
};

// What one module offers: its default set, its permissions and its further sets.
struct Catalogue {
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
};

using Catalogues = std::map<std::string, Catalogue, std::less<>>;  // by module key

// Where a calling page comes from: the stored front end, or any other address.
struct Origin {
  bool local = true;
  std::string url;  // remote pages only
  static Origin stored() { return {}; }
  static Origin remote(std::string url) { return {false, std::move(url)}; }
};

// One grant of a command.
struct CommandEntry {
  bool local = true;                    // for pages of the stored front end; otherwise remote pages
  std::string remote_url{};             // wildcard pattern, remote entries only
  std::vector<std::string> windows{};   // wildcard patterns over window labels
  std::vector<std::string> webviews{};  // the same over web view labels
  std::optional<uint64_t> scope_id{};   // a row of the command-scope table
  friend bool operator==(const CommandEntry&, const CommandEntry&) = default;
};

// Command key ("plugin:window|title") to one entry per grant that reaches it.
using CommandTable = std::map<std::string, std::vector<CommandEntry>, std::less<>>;

struct ScopeRow {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct Manifest {
  Catalogues catalogues;
  CommandTable allowed;
  CommandTable denied;
  std::map<uint64_t, ScopeRow> command_scopes;
  std::map<std::string, ScopeRow, std::less<>> global_scopes;  // by module key
  // Whether calls of the program's own commands (names without "plugin:") are checked too.
  bool check_own_commands = false;
};

// The shell modules' catalogues.
Catalogues module_catalogues();

// This program's grant to the window "main": qualified identifiers ("core:menu:default").
std::span<const std::string_view> granted();

// The key of a module's command: "plugin:" + module key without "core:" + "|" + command.
std::string command_key(std::string_view module_key, std::string_view command);

// Resolves a grant to the window `window` for local pages against the catalogues: each granted
// set expands into its members, every permission reached adds one entry per command it allows, a
// permission without commands adds its scope entries to its module's global-scope row. Fails on an
// identifier that no catalogue holds.
Result<Manifest> resolve(Catalogues catalogues, std::span<const std::string_view> grant,
                         std::string_view window);

// The manifest of this program: the catalogues and the grant above, for the window "main".
Result<Manifest> build_manifest();

}  // namespace qorv_vantora::shell::acl
