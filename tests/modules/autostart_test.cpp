// Start at login: the XDG autostart entry, switched on, off and queried in temporary folders, read
// back by desktop-file-validate and launched the way a session launches it.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "child.hpp"
#include "module_call.hpp"
#include "shell/linux/modules.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

namespace fs = std::filesystem;
using linux_desktop::AutostartEntry;

// desktop-file-validate's verdict: empty when the file passes without errors, warnings or hints.
std::string validate(const fs::path& file) {
  const auto r = run_child({"desktop-file-validate", file.string()});
  if (!r.started) return "desktop-file-validate did not start: " + r.err;
  if (r.exit_status != 0 || !r.out.empty() || !r.err.empty()) {
    return "exit " + std::to_string(r.exit_status) + ": " + r.out + r.err;
  }
  return "";
}

// Sets environment variables for one test and puts the old values back at the end.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Autostart, OnOffAndQueriedThroughTheModule) {
  TempDir tmp;
  const AutostartEntry entry{tmp / "config/autostart/qorv-vantora.desktop", "/usr/bin/qorv_vantora"};
  auto module = linux_desktop::make_autostart_module(entry);
  auto query = [&] {
    auto a = call_module(*module, "plugin:autostart|is_enabled");
    EXPECT_TRUE(a->ok) << a->payload;
    return a->payload;
  };

  EXPECT_EQ(query(), "false");
  // Twice: enabling what is on is no failure.
  for (int i = 0; i < 2; ++i) {
    auto on = call_module(*module, "plugin:autostart|enable");
    EXPECT_TRUE(on->ok) << on->payload;
    EXPECT_EQ(on->payload, "null");
    EXPECT_EQ(query(), "true");
  }
  EXPECT_EQ(validate(entry.file), "");
  EXPECT_EQ(read_file(entry.file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Ostrel × Vantora\n"
            "Exec=\"/usr/bin/qorv_vantora\"\n"
            "Icon=org.qorv.vantora\n"
            "Terminal=false\n"
            "StartupNotify=true\n"
            "StartupWMClass=org.qorv.vantora\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(fs::exists(entry.file.string() + ".tmp"));

  for (int i = 0; i < 2; ++i) {
    auto off = call_module(*module, "plugin:autostart|disable");
    EXPECT_TRUE(off->ok) << off->payload;
    EXPECT_EQ(query(), "false");
    EXPECT_FALSE(fs::exists(entry.file));
  }
  EXPECT_EQ(call_module(*module, "plugin:autostart|toggle")->payload,
            "Command plugin:autostart|toggle not found");
}

TEST(Autostart, EnabledMeansPresentAndNotHidden) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    Result<bool> enabled;
  } cases[] = {
      {"no entry", std::nullopt, false},
      {"hidden", "[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=true\n", false},
      {"not hidden", "[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=false\n", true},
      {"hidden not set", "[Desktop Entry]\nType=Application\nName=x\nExec=x\n", true},
      {"hidden unreadable", "[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=maybe\n", true},
      // Another group's Hidden says nothing about the entry.
      {"hidden elsewhere",
       "[Desktop Entry]\nType=Application\nName=x\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const AutostartEntry entry{tmp / "autostart/qorv-vantora.desktop", "/usr/bin/qorv_vantora"};
    if (c.content) write_file(entry.file, *c.content);
    EXPECT_EQ(linux_desktop::autostart_is_enabled(entry), c.enabled);
  }
}

TEST(Autostart, FailuresNameTheEntry) {
  TempDir tmp;
  // Not a key file: the query cannot tell.
  const AutostartEntry broken{tmp / "a/qorv-vantora.desktop", "/usr/bin/qorv_vantora"};
  write_file(broken.file, "Exec=x\n");
  auto query = linux_desktop::autostart_is_enabled(broken);
  ASSERT_FALSE(query);
  EXPECT_TRUE(query.error().message().starts_with("cannot read the start-at-login entry " +
                                                  broken.file.string() + ": "))
      << query.error().message();

  // A file where the autostart folder should be.
  write_file(tmp / "b", "");
  const AutostartEntry blocked{tmp / "b/autostart/qorv-vantora.desktop", "/usr/bin/qorv_vantora"};
  auto enable = linux_desktop::autostart_enable(blocked);
  ASSERT_FALSE(enable);
  EXPECT_TRUE(enable.error().message().starts_with("cannot write the start-at-login entry " +
                                                   blocked.file.string() + ": "))
      << enable.error().message();
  EXPECT_EQ(linux_desktop::autostart_is_enabled(blocked), false);
}

TEST(Autostart, ProgramPathsThatNoEntryCanCarryAreRefused) {
  for (const char* program :
       {"/opt/\xff/qorv_vantora", "/opt/a\x01z/qorv_vantora", "/opt/a\x7fz/qorv_vantora"}) {
    SCOPED_TRACE(program);
    TempDir tmp;
    const AutostartEntry entry{tmp / "autostart/qorv-vantora.desktop", program};
    auto enabled = linux_desktop::autostart_enable(entry);
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(
        enabled.error().message().starts_with("the program's path cannot go into a start-at-login entry"));
    EXPECT_FALSE(fs::exists(entry.file));
  }
}

// The Exec quoting, proven end to end: the entry validates, and GLib's desktop-entry launcher (what
// GNOME's and most sessions' autostart use) runs exactly the program, with no argument.
TEST(Autostart, TheEntryLaunchesTheProgramWhateverItsPath) {
  const struct {
    const char* folder;
    bool launch;
  } cases[] = {
      {"plain", true},
      {"with space", true},
      {"quote \" and 'single'", true},
      {"dollar $HOME and `backtick`", true},
      {"back\\slash \\\\ twice", true},
      {"Записи экрана", true},
      {"tab\there and line\nbreak", true},
      {"; & | < > ( ) * ? # ~", true},
      // Written "%%" as the format asks; GLib looks for the program before it reads "%%" as "%",
      // so it refuses to load such an entry at all (other sessions start it).
      {"100% %u %f", false},
  };
  for (const auto& [folder, launch] : cases) {
    SCOPED_TRACE(folder);
    TempDir tmp;
    const fs::path program = tmp / folder / "prog";
    const fs::path mark = tmp / "mark";
    write_file(program,
               "#!/bin/sh\nprintf '%s' \"$#\" > \"$QV_MARK.tmp\" && mv \"$QV_MARK.tmp\" \"$QV_MARK\"\n");
    fs::permissions(program, fs::perms::owner_all);
    const AutostartEntry entry{tmp / "autostart/qorv-vantora.desktop", program};
    ASSERT_TRUE(linux_desktop::autostart_enable(entry));
    EXPECT_EQ(validate(entry.file), "");
    if (!launch) {
      EXPECT_NE(read_file(entry.file).find("/100%% %%u %%f/prog\"\n"), std::string::npos)
          << read_file(entry.file);
      continue;
    }

    ScopedEnv env;
    env.set("QV_MARK", mark.c_str());
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.file.c_str());
    ASSERT_NE(info, nullptr);
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << error->message;
    // The program runs on its own; wait for its mark.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read_file(mark), "0") << "the program did not run, or got arguments";
  }
}

// The functions that the start-at-login commands call find the entry through the environment.
TEST(Autostart, TheUsersEntryFollowsXdgConfigHome) {
  TempDir tmp;
  const auto self = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;
    fs::path expected;
  } cases[] = {
      {"set", (tmp / "cfg").string(), tmp / "cfg/autostart/qorv-vantora.desktop"},
      {"unset", std::nullopt, tmp / "home/.config/autostart/qorv-vantora.desktop"},
      {"empty", "", tmp / "home/.config/autostart/qorv-vantora.desktop"},
      {"relative", "cfg", tmp / "home/.config/autostart/qorv-vantora.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("HOME", (tmp / "home").c_str());
    env.set("XDG_CONFIG_HOME", c.xdg_config_home ? c.xdg_config_home->c_str() : nullptr);
    auto entry = linux_desktop::user_autostart_entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file, c.expected);
    EXPECT_EQ(entry->program, self);

    EXPECT_EQ(linux_desktop::autostart_is_enabled(), false);
    ASSERT_TRUE(linux_desktop::autostart_enable());
    EXPECT_EQ(linux_desktop::autostart_is_enabled(), true);
    EXPECT_EQ(read_file(c.expected), linux_desktop::autostart_entry_text(self).value());
    ASSERT_TRUE(linux_desktop::autostart_disable());
    EXPECT_FALSE(fs::exists(c.expected));
  }
}

}  // namespace
}  // namespace qorv_vantora::testing
