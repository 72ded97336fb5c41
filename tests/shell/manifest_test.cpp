/*
 * Checks the permission manifest from the bottom up: the catalogues, the tables resolved from the
 * grant, wildcard matching, and the final answers for commands and URLs. Tests on the real data
 * share one manifest that is built on first use and then only read, so their order does not
 * matter. The Resolve tests use a small hand-made catalogue set instead, where each expansion can
 * be followed by eye. Counts and lists are exact, so a change to a catalogue or to the grant has
 * to be carried into the tables here.
 */
#include "shell/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/access.hpp"

namespace qorv_vantora::shell::acl {
namespace {

using testing::ElementsAre;

// Built on the first call and shared by reference, so views and references into it stay valid
// across tests. A failed build is reported in whichever test calls first; from then on the tests
// see an empty Manifest instead of reading a value that is not there.
const Manifest& manifest() {
  static const Manifest m = [] {
    auto built = build_manifest();
    EXPECT_TRUE(built) << built.error().message();
    return built.value_or(Manifest{});
  }();
  return m;
}

// The part of a command key naming the module: "plugin:window|title" -> "window".
std::string_view module_of(std::string_view key) {
  // The key must be at least as long as "plugin:", because removing more than the view holds is
  // undefined. Without a '|', find returns npos and substr gives back all that is left. The result
  // points into the caller's key.
  key.remove_prefix(std::string_view("plugin:").size());
  return key.substr(0, key.find('|'));
}

TEST(Catalogues, CountsPerModule) {
  // Here commands counts distinct names over the allow and deny lists, not permissions. In
  // core:app, 30 permissions cover 15 commands. In dialog, 10 cover only 3, since ids such as
  // allow-ask and deny-confirm both name "message". In opener, allow-default-urls carries URL
  // patterns and adds a permission but no command.
  struct Row {
    std::string_view key;
    size_t permissions, commands, sets, default_members;
  } rows[] = {
      {"autostart", 6, 3, 0, 3},
      {"core", 0, 0, 0, 9},
      {"core:app", 30, 15, 0, 8},
      {"core:event", 8, 4, 0, 4},
      {"core:image", 10, 5, 0, 5},
      {"core:menu", 44, 22, 0, 22},
      {"core:path", 16, 8, 0, 8},
      {"core:resources", 2, 1, 0, 1},
      {"core:tray", 24, 12, 0, 12},
      {"core:webview", 36, 18, 0, 4},
      {"core:window", 156, 78, 0, 28},
      {"dialog", 10, 3, 0, 3},
      // The 27 file-system commands and the two app-directory scope names.
      {"fs", 140, 27 + 2, 151, 3},
      {"log", 2, 1, 0, 1},
      {"notification", 32, 16, 0, 16},
      {"opener", 7, 3, 0, 3},
      {"process", 4, 2, 0, 2},
      {"store", 28, 14, 0, 14},
      {"updater", 8, 4, 0, 4},
  };
  // The keys are compared as sequences, so the rows must stand in the order in which the
  // catalogues iterate. A missing or extra module stops the test here, before the at() calls below
  // could throw.
  const Catalogues& all = manifest().catalogues;
  std::vector<std::string_view> keys;
  for (const auto& [key, c] : all) keys.push_back(key);
  std::vector<std::string_view> expected_keys;
  for (const auto& r : rows) expected_keys.push_back(r.key);
  ASSERT_EQ(keys, expected_keys);

  size_t permissions = 0, sets = 0;
  for (const auto& r : rows) {
    const Catalogue& c = all.at(std::string(r.key));
    // A set, because a command usually turns up twice, once under its allow permission and once
    // under its deny permission.
    std::set<std::string> commands;
    for (const auto& [id, p] : c.permissions) {
      commands.insert(p.allow.begin(), p.allow.end());
      commands.insert(p.deny.begin(), p.deny.end());
    }
    EXPECT_EQ(c.permissions.size(), r.permissions) << r.key;
    EXPECT_EQ(commands.size(), r.commands) << r.key;
    EXPECT_EQ(c.sets.size(), r.sets) << r.key;
    EXPECT_EQ(c.default_set.members.size(), r.default_members) << r.key;
    permissions += c.permissions.size();
    sets += c.sets.size();
  }
  // The totals are the sums of the columns above, so a changed row needs its total changed as
  // well.
  EXPECT_EQ(permissions, 563u);
  EXPECT_EQ(sets, 151u);
}

TEST(Catalogues, DefaultSets) {
  const Catalogues& all = manifest().catalogues;
  // Members are stored unqualified when they belong to the same module, as "allow-log" does in
  // log. The core set reaches into other modules and so spells out the full "core:path:default".
  // ElementsAre also fixes the order.
  auto members = [&](std::string_view key) { return all.at(std::string(key)).default_set.members; };
  EXPECT_THAT(members("core"),
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  EXPECT_THAT(members("autostart"), ElementsAre("allow-enable", "allow-disable", "allow-is-enabled"));
  EXPECT_THAT(members("log"), ElementsAre("allow-log"));
  EXPECT_THAT(members("dialog"), ElementsAre("allow-message", "allow-save", "allow-open"));
  EXPECT_THAT(members("fs"),
              ElementsAre("create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"));
  EXPECT_THAT(members("opener"),
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  EXPECT_THAT(members("process"), ElementsAre("allow-exit", "allow-restart"));
  EXPECT_THAT(members("updater"),
              ElementsAre("allow-check", "allow-download", "allow-install", "allow-download-and-install"));
}

TEST(Catalogues, RuleAndExceptions) {
  const Catalogues& all = manifest().catalogues;
  // The explicit return type keeps this a reference into the shared manifest; plain auto deduction
  // would copy the Permission. An unknown module or id makes at() throw, which fails the test.
  auto perm = [&](std::string_view module, std::string_view id) -> const Permission& {
    return all.at(std::string(module)).permissions.at(std::string(id));
  };
  // The usual rule turns allow-x-y into the command x_y, and the deny form into the same name on
  // the other list. The remaining rows are exceptions: another command's name, several commands
  // for one id, a scope name listed as a command, and a permission with both lists empty.
  struct Case {
    std::string_view module, id;
    std::vector<std::string> allow, deny;
  } cases[] = {
      {"core:tray", "allow-set-show-menu-on-left-click", {"set_show_menu_on_left_click"}, {}},
      {"core:tray", "deny-set-show-menu-on-left-click", {}, {"set_show_menu_on_left_click"}},
      {"dialog", "allow-ask", {"message"}, {}},
      {"dialog", "deny-confirm", {}, {"message"}},
      {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
      {"fs", "create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
      {"fs", "deny-webview-data-linux", {}, {}},
  };
  for (const auto& c : cases) {
    const Permission& p = perm(c.module, c.id);
    EXPECT_EQ(p.allow, c.allow) << c.module << ":" << c.id;
    EXPECT_EQ(p.deny, c.deny) << c.module << ":" << c.id;
  }

  EXPECT_THAT(perm("opener", "allow-default-urls").scope_allow,
              ElementsAre(ScopeEntry{"url", "mailto:*"}, ScopeEntry{"url", "tel:*"},
                          ScopeEntry{"url", "http://*"}, ScopeEntry{"url", "https://*"}));
  EXPECT_THAT(perm("fs", "scope-appdata").scope_allow,
              ElementsAre(ScopeEntry{"path", "$APPDATA"}, ScopeEntry{"path", "$APPDATA/*"}));
  EXPECT_THAT(perm("fs", "scope-appdata-index").scope_allow, ElementsAre(ScopeEntry{"path", "$APPDATA"}));
  EXPECT_THAT(perm("fs", "scope-home-recursive").scope_allow,
              ElementsAre(ScopeEntry{"path", "$HOME"}, ScopeEntry{"path", "$HOME/**"}));
  EXPECT_THAT(perm("fs", "scope-app-index").scope_allow,
              ElementsAre(ScopeEntry{"path", "$APPCONFIG"}, ScopeEntry{"path", "$APPDATA"},
                          ScopeEntry{"path", "$APPLOCALDATA"}, ScopeEntry{"path", "$APPCACHE"},
                          ScopeEntry{"path", "$APPLOG"}));
  EXPECT_EQ(perm("fs", "scope-app-recursive").scope_allow.size(), 10u);

  const auto& fs_sets = all.at("fs").sets;
  EXPECT_THAT(fs_sets.at("allow-video-meta").members, ElementsAre("read-meta", "scope-video-index"));
  EXPECT_THAT(fs_sets.at("allow-download-write-recursive").members,
              ElementsAre("write-all", "scope-download-recursive"));
  EXPECT_THAT(fs_sets.at("deny-default").members,
              ElementsAre("deny-webview-data-linux", "deny-webview-data-windows"));
}

TEST(Manifest, AllowedCommandTableFollowsFromTheGrant) {
  const Manifest& m = manifest();
  // The keys are views into the manifest's own strings, which outlive this test. Modules appear
  // without their "core:" prefix, so the catalogue core:window is counted as "window".
  std::map<std::string_view, size_t> keys_per_module;
  size_t entries = 0;
  std::vector<std::string_view> doubled;
  for (const auto& [key, list] : m.allowed) {
    ++keys_per_module[module_of(key)];
    entries += list.size();
    // Each entry stands for one grant that reached the command, and duplicates are kept. That ties
    // the totals below together: 142 keys plus 37 that hold a second entry make 179 entries.
    ASSERT_LE(list.size(), 2u) << key;
    if (list.size() == 2) doubled.push_back(key);
    for (const auto& e : list) {
      EXPECT_EQ(e, (CommandEntry{.windows = {"main"}})) << key << ": local, window \"main\" only";
    }
  }
  EXPECT_EQ(m.allowed.size(), 142u);
  EXPECT_EQ(entries, 179u);
  // Modules are listed in key order. autostart and log have catalogues but no row here, because a
  // catalogue alone grants nothing. For window, 28 of the 78 catalogued commands are allowed.
  EXPECT_THAT(
      keys_per_module,
      ElementsAre(testing::Pair("app", 8), testing::Pair("dialog", 3), testing::Pair("event", 4),
                  testing::Pair("fs", 9), testing::Pair("image", 5), testing::Pair("menu", 22),
                  testing::Pair("notification", 16), testing::Pair("opener", 2), testing::Pair("path", 8),
                  testing::Pair("process", 2), testing::Pair("resources", 1), testing::Pair("store", 14),
                  testing::Pair("tray", 12), testing::Pair("updater", 4), testing::Pair("webview", 4),
                  testing::Pair("window", 28)));

  // Granted both through "core" and directly: every menu and tray key; and the three granted twice.
  ASSERT_EQ(doubled.size(), 37u);
  // The 37 are 22 menu keys, 12 tray keys and the three named below. The count and this check work
  // together: the count catches a lost duplicate, the check an unexpected one.
  for (auto key : doubled) {
    const bool menu_or_tray = module_of(key) == "menu" || module_of(key) == "tray";
    EXPECT_TRUE(menu_or_tray || key == "plugin:dialog|open" || key == "plugin:opener|open_url" ||
                key == "plugin:process|restart")
        << key;
  }

  // The fs default names the two app-directory scopes as commands: they add keys, no path.
  EXPECT_TRUE(m.allowed.contains("plugin:fs|scope-app-index"));
  EXPECT_TRUE(m.allowed.contains("plugin:fs|scope-app-recursive"));
}

TEST(Manifest, OtherTables) {
  const Manifest& m = manifest();
  // Empty although the fs default includes deny-default: a permission such as
  // deny-webview-data-linux names no command, so it leaves no row among the denied commands.
  EXPECT_TRUE(m.denied.empty());
  EXPECT_TRUE(m.command_scopes.empty());
  EXPECT_FALSE(m.check_own_commands);
  // A row can exist without holding anything. fs has one with both lists empty, while opener holds
  // the four patterns from allow-default-urls, each once.
  ASSERT_THAT(m.global_scopes, ElementsAre(testing::Key("fs"), testing::Key("opener")));
  EXPECT_TRUE(m.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(m.global_scopes.at("fs").deny.empty());
  EXPECT_THAT(m.global_scopes.at("opener").allow,
              ElementsAre(ScopeEntry{"url", "mailto:*"}, ScopeEntry{"url", "tel:*"},
                          ScopeEntry{"url", "http://*"}, ScopeEntry{"url", "https://*"}));
  EXPECT_TRUE(m.global_scopes.at("opener").deny.empty());
}

// A small catalogue set that shows each step of resolving a grant.
Catalogues fixture() {
  // Returned by value, so a test can change or move its copy without touching another's. The set
  // "both" mixes a permission of its own module, another module's default and a scope-only
  // permission; "nothing" has neither commands nor scopes.
  Catalogues c;
  Catalogue& alpha = c["core:alpha"];
  alpha.permissions["allow-ping"] = {.allow = {"ping"}};
  alpha.permissions["deny-pong"] = {.deny = {"pong"}};
  alpha.default_set.members = {"allow-ping"};
  Catalogue& beta = c["beta"];
  beta.permissions["allow-go"] = {.allow = {"go"}};
  beta.permissions["urls"] = {.scope_allow = {{"url", "x:*"}}, .scope_deny = {{"url", "x:bad"}}};
  beta.sets["both"] = {{"allow-go", "core:alpha:default", "urls"}};
  beta.default_set.members = {"both"};
  c["gamma"].permissions["nothing"] = {};
  c["gamma"].default_set.members = {"nothing"};
  return c;
}

TEST(Resolve, ExpandsSetsAndKeepsEveryGrant) {
  // beta:default expands to "both", which yields go, the default of core:alpha with ping, and the
  // url scopes. The second grant names allow-ping again, so ping ends with two equal entries,
  // while go has one.
  const std::string_view grant[] = {"beta:default", "core:alpha:allow-ping", "gamma:default",
                                    "core:alpha:deny-pong"};
  auto m = resolve(fixture(), grant, "win");
  ASSERT_TRUE(m) << m.error().message();
  const CommandEntry entry{.windows = {"win"}};
  EXPECT_THAT(m->allowed, ElementsAre(testing::Pair("plugin:alpha|ping", ElementsAre(entry, entry)),
                                      testing::Pair("plugin:beta|go", ElementsAre(entry))));
  EXPECT_THAT(m->denied, ElementsAre(testing::Pair("plugin:alpha|pong", ElementsAre(entry))));
  // alpha gets no scope row, since its permissions name commands alone. gamma gets one even though
  // its single permission is empty.
  ASSERT_THAT(m->global_scopes, ElementsAre(testing::Key("beta"), testing::Key("gamma")));
  EXPECT_THAT(m->global_scopes.at("beta").allow, ElementsAre(ScopeEntry{"url", "x:*"}));
  EXPECT_THAT(m->global_scopes.at("beta").deny, ElementsAre(ScopeEntry{"url", "x:bad"}));
  EXPECT_TRUE(m->global_scopes.at("gamma").allow.empty()) << "the row exists though nothing is added";

  // The same grants backwards must give equal command tables. Each entry records the window and
  // not the grant it came from, so the two ping entries cannot be told apart.
  const std::string_view reversed[] = {"core:alpha:deny-pong", "gamma:default", "core:alpha:allow-ping",
                                       "beta:default"};
  auto again = resolve(fixture(), reversed, "win");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->allowed, m->allowed);
  EXPECT_EQ(again->denied, m->denied);
}

TEST(Resolve, FailsOnIdentifiersNoCatalogueHolds) {
  Catalogues broken = fixture();
  // The set now names a permission that beta lacks. The error reports it as "beta:allow-stop",
  // with the module of the set that holds it, so it reads the same as a direct grant of that id.
  broken["beta"].sets["both"].members.push_back("allow-stop");
  struct Case {
    Catalogues catalogues;
    std::string_view grant;
    std::string message;
  } cases[] = {
      {fixture(), "beta:allow-stop", "unknown permission \"beta:allow-stop\""},
      {fixture(), "delta:default", "unknown permission module \"delta\""},
      {fixture(), "default", "unqualified grant \"default\""},
      {broken, "beta:default", "unknown permission \"beta:allow-stop\""},
  };
  // The loop variable is a non-const reference so that std::move can really hand the catalogues
  // over. After the call only the grant and the message of the case are read. The span covers that
  // one grant.
  for (auto& c : cases) {
    auto m = resolve(std::move(c.catalogues), std::span(&c.grant, 1), "main");
    ASSERT_FALSE(m) << c.grant;
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(WildcardMatch, WholeTextCaseSensitiveStarMatchesAnyRun) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "any/thing", true},
      {"https://*", "https://a/b/c", true},
      {"https://*", "https://", true},
      {"https://*", "http://a", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*.txt", "a.txt.gz", false},
      {"**", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << "'" << c.pattern << "' on '" << c.text << "'";
  }
}

// The answer depends on the exact, case-sensitive "plugin:" prefix and not on whether the command
// exists. "plugin:nothing|here" is therefore checked, and Decisions below shows it refused.
TEST(AccessCheck, OnlyModuleCommandsAreChecked) {
  EXPECT_TRUE(is_checked(manifest(), "plugin:dialog|open"));
  EXPECT_TRUE(is_checked(manifest(), "plugin:nothing|here"));
  EXPECT_FALSE(is_checked(manifest(), "get_status"));
  EXPECT_FALSE(is_checked(manifest(), "no_such_command"));
  EXPECT_FALSE(is_checked(manifest(), "Plugin:dialog|open"));
}

TEST(AccessCheck, Decisions) {
  // The cases hold these origins by reference, so they must be declared before the table and live
  // as long as it does. A page from a loopback address counts as remote too.
  const Origin stored = Origin::stored();
  const Origin remote = Origin::remote("https://elsewhere.example/index.html");
  const Origin dev_server = Origin::remote("http://127.0.0.1:5173/");
  // The expected number is how many entries match, not just yes or no: dialog|open was granted
  // twice and gives 2. The window label decides, so "another-view" inside "main" passes, while a
  // web view called "main" inside "settings" does not.
  struct Case {
    std::string_view command, window, webview;
    const Origin& origin;
    size_t entries;  // 0: refused
  } cases[] = {
      {"plugin:dialog|open", "main", "main", stored, 2},
      {"plugin:window|title", "main", "main", stored, 1},
      {"plugin:app|shell_version", "main", "main", stored, 1},
      {"plugin:resources|close", "main", "main", stored, 1},
      {"plugin:opener|open_url", "main", "main", stored, 2},
      {"plugin:updater|check", "main", "main", stored, 1},
      {"plugin:updater|download_and_install", "main", "main", stored, 1},
      {"plugin:fs|read_dir", "main", "main", stored, 1},
      {"plugin:fs|read_file", "main", "main", stored, 1},
      {"plugin:dialog|open", "main", "another-view", stored, 2},
      // Remote pages, even in the window "main".
      {"plugin:dialog|open", "main", "main", remote, 0},
      {"plugin:window|title", "main", "main", dev_server, 0},
      // Other windows, whatever the web view is called.
      {"plugin:dialog|open", "settings", "settings", stored, 0},
      {"plugin:dialog|open", "settings", "main", stored, 0},
      {"plugin:dialog|open", "main2", "main", stored, 0},
      {"plugin:dialog|open", "Main", "main", stored, 0},
      {"plugin:dialog|open", "", "", stored, 0},
      // Outside the grant.
      {"plugin:window|set_title", "main", "main", stored, 0},
      {"plugin:window|close", "main", "main", stored, 0},
      {"plugin:window|show", "main", "main", stored, 0},
      {"plugin:webview|print", "main", "main", stored, 0},
      {"plugin:app|app_hide", "main", "main", stored, 0},
      {"plugin:opener|open_path", "main", "main", stored, 0},
      {"plugin:fs|write_file", "main", "main", stored, 0},
      {"plugin:fs|remove", "main", "main", stored, 0},
      {"plugin:autostart|enable", "main", "main", stored, 0},
      {"plugin:autostart|disable", "main", "main", stored, 0},
      {"plugin:autostart|is_enabled", "main", "main", stored, 0},
      {"plugin:log|log", "main", "main", stored, 0},
      // Keys that name nothing granted.
      {"plugin:nothing|here", "main", "main", stored, 0},
      {"plugin:dialog|Open", "main", "main", stored, 0},
      {"plugin:core:dialog|open", "main", "main", stored, 0},
      {"plugin:dialog|open ", "main", "main", stored, 0},
      {"plugin:dialog", "main", "main", stored, 0},
      {"get_status", "main", "main", stored, 0},
  };
  for (const auto& c : cases) {
    // Keys are compared as given, without trimming, changing case or dropping "core:". get_status
    // is refused here as well, although is_checked says it needs no check, because the table has
    // no such key.
    auto r = check_access(manifest(), c.command, c.window, c.webview, c.origin);
    const std::string what = std::string(c.command) + " from " + std::string(c.window) + "/" +
                             std::string(c.webview) + (c.origin.local ? " (stored)" : " " + c.origin.url);
    if (c.entries) {
      ASSERT_TRUE(r) << what << ": " << r.error().message();
      EXPECT_EQ(r->size(), c.entries) << what;
    } else {
      ASSERT_FALSE(r) << what;
      // The message repeats the command exactly as it was passed, including the trailing space in
      // "plugin:dialog|open ".
      EXPECT_EQ(r.error().message(), "Command " + std::string(c.command) + " not allowed by ACL") << what;
    }
  }
}

TEST(AccessCheck, FileSystemCallsPassButNoPathIsInScope) {
  // Passing the command check says nothing about paths. Those belong to the scope row, which
  // allows none here, so granting an fs command does not by itself bring a path into scope.
  ASSERT_TRUE(check_access(manifest(), "plugin:fs|read_dir", "main", "main", Origin::stored()));
  const ScopeRow& fs = manifest().global_scopes.at("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
}

TEST(AccessCheck, GrantedTwiceBehavesLikeGrantedOnce) {
  const Origin origins[] = {Origin::stored(), Origin::remote("https://elsewhere.example/")};
  for (const auto& origin : origins) {
    for (std::string_view window : {"main", "other"}) {
      // restart is one of the three keys with a doubled entry, and exit has a single one. Of the
      // four combinations of origin and window, the stored page in "main" is the one that passes.
      auto twice = check_access(manifest(), "plugin:process|restart", window, window, origin);
      auto once = check_access(manifest(), "plugin:process|exit", window, window, origin);
      // This has to hold before the block below, which reads once after testing only twice.
      ASSERT_EQ(twice.has_value(), once.has_value()) << window;
      if (twice) {
        ASSERT_EQ(twice->size(), 2u);
        // The results hold pointers to entries, so they are dereferenced to compare contents
        // rather than addresses.
        EXPECT_EQ(*(*twice)[0], *(*twice)[1]);
        EXPECT_EQ(*(*twice)[0], *(*once)[0]);
      }
    }
  }
}

TEST(OpenerScope, OpensMailTelephoneAndWebAddressesOnly) {
  struct Case {
    std::string_view url;
    // nullopt means that no application was asked for. An empty string is still a request, and is
    // refused like "firefox" even for a URL that would otherwise open.
    std::optional<std::string_view> app;
    bool opens;
  } cases[] = {
      {"mailto:support@example.com", std::nullopt, true},
      {"tel:+49301234567", std::nullopt, true},
      {"http://example.com/", std::nullopt, true},
      {"https://vantora.app/videos/1?x=y#z", std::nullopt, true},
      {"https://example.com/", "firefox", false},
      {"mailto:support@example.com", "", false},
      {"file:///etc/passwd", std::nullopt, false},
      {"ftp://example.com/file", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"data:text/html,hello", std::nullopt, false},
      {"relative/path", std::nullopt, false},
      {"/absolute/path", std::nullopt, false},
      {"", std::nullopt, false},
      {"HTTPS://example.com/", std::nullopt, false},
      {" https://example.com/", std::nullopt, false},
      {"mailto", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = check_open_url(manifest(), c.url, c.app);
    EXPECT_EQ(r.has_value(), c.opens) << "'" << c.url << "'" << (c.app ? " with an application" : "");
    if (!r) {
      EXPECT_EQ(r.error().message(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

}  // namespace
}  // namespace qorv_vantora::shell::acl
