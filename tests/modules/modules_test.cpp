// The shell's modules with their desktop services replaced by fakes: what each command answers and
// what it hands to the service.

#include "shell/linux/modules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "module_call.hpp"
#include "shell/manifest.hpp"

namespace qorv_vantora::testing {
namespace {

using linux_desktop::DialogBackend;

// Arguments that the open command accepts: one folder, not files and not several.
constexpr std::string_view kFolderArgs = R"({"options":{"directory":true,"multiple":false}})";

// Keeps the callbacks instead of calling them, so a test decides when a dialog closes and can
// check that nothing was answered before that. Destroying a kept callback stands for a dialog that
// goes away without a response.
class FakeDialogs : public DialogBackend {
 public:
  void choose_folder(FolderChosen done) override { choosers.push_back(std::move(done)); }
  void show_message(Message message, std::function<void(bool)> done) override {
    messages.push_back({std::move(message), std::move(done)});
  }
  struct Shown {
    Message message;
    std::function<void(bool)> done;
  };
  std::vector<FolderChosen> choosers;
  std::vector<Shown> messages;
};

// The module owns the fake; `dialogs` is a borrowed pointer taken before the move and is valid as
// long as `module` lives.
struct DialogFixture {
  FakeDialogs* dialogs = nullptr;
  std::unique_ptr<shell::Module> module;
  DialogFixture() {
    auto fake = std::make_unique<FakeDialogs>();
    dialogs = fake.get();
    module = linux_desktop::make_dialog_module(std::move(fake));
  }
};

TEST(DialogModule, OpenAnswersWhenTheChooserCloses) {
  // A successful payload is JSON text, so the quotes inside the folder name come back escaped
  // while the Cyrillic stays as it is. A cancelled chooser is a success with null, not an error.
  // In the last case \xff and \xfe are not valid UTF-8, and the error text shows one replacement
  // character (EF BF BD) for each of the two bytes.
  struct Case {
    const char* name;
    Result<std::optional<std::string>> chosen;
    bool ok;
    std::string payload;
  } cases[] = {
      {"chosen", std::string("/home/u/Видео/Записи \"экрана\""), true,
       R"("/home/u/Видео/Записи \"экрана\"")"},
      {"cancelled", std::nullopt, true, "null"},
      {"no local path", fail("the chosen folder is not a folder of this computer"), false,
       "the chosen folder is not a folder of this computer"},
      // The page would get another folder's name back; set_watch_folder would then watch nothing.
      {"not UTF-8", std::string("/home/u/\xff\xfe"), false,
       "the chosen folder's path is not valid UTF-8: /home/u/\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogFixture f;
    auto answer = call_module(*f.module, "plugin:dialog|open", std::string(kFolderArgs));
    ASSERT_EQ(f.dialogs->choosers.size(), 1u);
    EXPECT_FALSE(answer->given) << "answered before the chooser closed";
    // The result is moved out of the case, which is why the loop takes its cases by non-const
    // reference.
    f.dialogs->choosers[0](std::move(c.chosen));
    EXPECT_TRUE(answer->given);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->payload, c.payload);
  }
}

TEST(DialogModule, AChooserThatNeverAnswersRejectsTheCall) {
  DialogFixture f;
  auto answer = call_module(*f.module, "plugin:dialog|open", std::string(kFolderArgs));
  // Clearing the vector destroys the stored callback and the responder that it holds. A responder
  // destroyed unanswered rejects its call with kDroppedAnswer, so the page is not left waiting.
  f.dialogs->choosers.clear();  // destroyed without a response
  EXPECT_TRUE(answer->given);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->payload, shell::kDroppedAnswer);
}

TEST(DialogModule, OpenRefusesWhatIsNotOneFolderWithoutShowingAChooser) {
  // The columns count from 1 and show where parsing stopped. In {"options":{"directory":"yes"}}
  // the value fills columns 25 to 29, so the type error points at its closing quote. With tru the
  // literal breaks at the brace in column 28, and a repeated key is reported at the colon after
  // it, column 41. For the sequence the column is 11, the colon before the bracket.
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", "Command plugin:dialog|open is not supported for files, only for a folder"},
      {R"({"options":null})", "Command plugin:dialog|open is not supported for files, only for a folder"},
      {R"({"options":{"directory":false}})",
       "Command plugin:dialog|open is not supported for files, only for a folder"},
      {R"({"options":{"directory":true,"multiple":true}})",
       "Command plugin:dialog|open is not supported for several folders"},
      {R"({"options":{"directory":"yes"}})",
       "invalid args for command plugin:dialog|open: invalid type: string \"yes\", expected a boolean at "
       "line 1 "
       "column 29"},
      {R"({"options":{"directory":tru}})",
       "invalid args for command plugin:dialog|open: expected value at line 1 column 28"},
      {R"({"options":{"directory":true,"directory":true}})",
       "invalid args for command plugin:dialog|open: duplicate field `directory` at line 1 column 41"},
      {R"({"options":[]})",
       "invalid args for command plugin:dialog|open: invalid type: sequence, expected a map at "
       "line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    DialogFixture f;
    auto answer = call_module(*f.module, "plugin:dialog|open", c.args);
    EXPECT_TRUE(f.dialogs->choosers.empty());
    EXPECT_FALSE(answer->ok);
    // An Answer starts with ok false and an empty payload, so it is this comparison that proves
    // the refusal was really given, and given before call_module returned.
    EXPECT_EQ(answer->payload, c.error);
  }
}

TEST(DialogModule, MessageShowsTheTextAndAnswersWhetherOkWasPressed) {
  // A missing title and a null title both reach the service as an empty string, and a missing kind
  // becomes info.
  struct Case {
    const char* args;
    DialogBackend::MessageKind kind;
    std::string title;
    bool pressed_ok;
  } cases[] = {
      {R"({"message":"Обновление не установлено"})", DialogBackend::MessageKind::info, "", true},
      {R"({"message":"Обновление не установлено","title":"Ostrel","kind":"error"})",
       DialogBackend::MessageKind::error, "Ostrel", false},
      {R"({"message":"Обновление не установлено","title":null,"kind":"warning"})",
       DialogBackend::MessageKind::warning, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    DialogFixture f;
    auto answer = call_module(*f.module, "plugin:dialog|message", c.args);
    ASSERT_EQ(f.dialogs->messages.size(), 1u);
    const auto& shown = f.dialogs->messages[0];
    EXPECT_EQ(shown.message.text, "Обновление не установлено");
    EXPECT_EQ(shown.message.title, c.title);
    EXPECT_EQ(shown.message.kind, c.kind);
    EXPECT_FALSE(answer->given);
    // The button result becomes the JSON value true or false; a dialog closed without OK is still
    // a successful call.
    shown.done(c.pressed_ok);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->payload, c.pressed_ok ? "true" : "false");
  }
}

TEST(DialogModule, RefusedCalls) {
  // Two refusals are kept apart: save is a command the module knows but does not carry out ("is
  // not supported"), while ask is a name it does not know ("not found"). Bad arguments to message
  // are refused before anything is shown.
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {"plugin:dialog|message", R"({"title":"x"})",
       "invalid args for command plugin:dialog|message: missing field `message`"},
      {"plugin:dialog|message", R"({"message":"x","kind":"question"})",
       "invalid args for command plugin:dialog|message: unknown kind \"question\", expected info, warning or "
       "error"},
      {"plugin:dialog|save", R"({"options":{}})", "Command plugin:dialog|save is not supported"},
      {"plugin:dialog|ask", R"({})", "Command plugin:dialog|ask not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    DialogFixture f;
    auto answer = call_module(*f.module, c.command, c.args);
    EXPECT_TRUE(f.dialogs->messages.empty());
    EXPECT_TRUE(answer->given);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, c.error);
  }
}

TEST(UnsupportedModules, AnswerEveryCallNotSupported) {
  auto fs = linux_desktop::make_fs_module();
  auto store = linux_desktop::make_store_module();
  EXPECT_EQ(fs->name(), "fs");
  EXPECT_EQ(store->name(), "store");
  // The cases hold references, so fs and store must outlive the array. The arguments are not
  // parsed: the text that is not JSON gets the same answer as the well-formed ones.
  struct Case {
    shell::Module& module;
    const char* command;
    const char* args;
  } cases[] = {
      {*fs, "plugin:fs|read_dir", R"({"path":"/home","options":{}})"},
      {*fs, "plugin:fs|exists", "{}"},
      {*fs, "plugin:fs|write_file", "not even JSON"},
      {*store, "plugin:store|load", R"({"path":"settings.json"})"},
      {*store, "plugin:store|set", R"({"rid":1,"key":"a","value":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call_module(c.module, c.command, c.args);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, std::string("Command ") + c.command + " is not supported");
  }
}

// Every core command that the program's manifest admits reaches a module through the dispatcher:
// the application's facts, the calling window's title, and "not supported" for all the rest. What
// the manifest refuses stays refused before any module sees it.
TEST(CoreModules, EveryAdmittedCoreCommandIsAnswered) {
  const auto manifest = shell::acl::build_manifest().value();
  shell::Dispatcher dispatcher(manifest);
  dispatcher.add(linux_desktop::make_app_module({.name = "qorv-vantora",
                                                 .version = "1.2.3",
                                                 .identifier = "org.example.test",
                                                 .shell_version = "1.2.4"}));
  // Collects the window labels that the title callback is asked for; it is captured by reference
  // and has to outlive the dispatcher's calls.
  std::vector<std::string> asked;
  dispatcher.add(
      linux_desktop::make_window_module([&asked](std::string_view label) -> std::optional<std::string> {
        asked.emplace_back(label);
        return std::string("Ostrel × Vantora");
      }));
  for (auto name : linux_desktop::kUnsupportedCoreModules) {
    dispatcher.add(linux_desktop::make_unsupported_module(std::string(name)));
  }
  // Goes through the dispatcher instead of call_module, because the manifest is checked there. It
  // returns a copy of the answer, so a module that answered later would show up as not given.
  const auto call = [&dispatcher](const std::string& command) {
    auto answer = std::make_shared<Answer>();
    shell::Call c;
    c.command = command;
    c.args_json = "{}";
    c.source = {"main", "main", shell::acl::Origin::stored()};
    dispatcher.dispatch(std::move(c), shell::Responder([answer](bool ok, std::string payload) {
                          *answer = {true, ok, std::move(payload)};
                        }));
    return *answer;
  };

  // The admitted commands that yield a value. An admitted core command missing from this map is
  // expected to answer "not supported", so carrying out a new one means adding it here.
  const std::map<std::string, std::string> carried_out = {
      {"plugin:app|name", R"("qorv-vantora")"},
      {"plugin:app|version", R"("1.2.3")"},
      {"plugin:app|identifier", R"("org.example.test")"},
      {"plugin:app|shell_version", R"("1.2.4")"},
      {"plugin:window|title", R"("Ostrel × Vantora")"},
  };
  std::set<std::string> reached;
  for (const auto& [key, entries] : manifest.allowed) {
    // The prefix "plugin:" is 7 characters long. For plugin:app|name the bar is at index 10, so 3
    // characters are taken from index 7, giving app.
    const std::string module = key.substr(7, key.find('|') - 7);
    // The manifest also admits commands of modules that have no core catalogue; those are not
    // registered with this dispatcher, so they are passed over.
    if (!manifest.catalogues.contains("core:" + module)) continue;
    reached.insert(module);
    SCOPED_TRACE(key);
    const Answer answer = call(key);
    ASSERT_TRUE(answer.given);
    if (auto expected = carried_out.find(key); expected != carried_out.end()) {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.payload, expected->second);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, "Command " + key + " is not supported");
    }
  }
  // Each core module has admitted commands, and each is registered here.
  std::set<std::string> registered = {"app", "window"};
  registered.insert(std::begin(linux_desktop::kUnsupportedCoreModules),
                    std::end(linux_desktop::kUnsupportedCoreModules));
  // Comparing the sets catches both a registered module without any admitted command and a core
  // module in the manifest that is missing from the registration.
  EXPECT_EQ(reached, registered);
  // The title callback ran exactly once, and its label came from the source of the call, not from
  // the arguments, which were empty.
  EXPECT_EQ(asked, std::vector<std::string>{"main"});

  // The window and app modules are registered, yet the ACL text comes back instead of "not
  // supported", which shows that the dispatcher stopped these calls itself.
  for (const char* refused : {"plugin:window|set_title", "plugin:app|app_hide", "plugin:webview|print"}) {
    EXPECT_EQ(call(refused).payload, std::string("Command ") + refused + " not allowed by ACL");
  }
  // A title asked for a window that is gone.
  auto gone = linux_desktop::make_window_module([](std::string_view) { return std::nullopt; });
  // Called directly, without the dispatcher; the label main in the error is the source that
  // call_module fills in.
  EXPECT_EQ(call_module(*gone, "plugin:window|title")->payload, "window not found: main");
}

TEST(NotificationModule, NotifyAndShowPostTheNotification) {
  std::vector<std::pair<std::string, std::string>> shown;
  auto module = linux_desktop::make_notification_module(
      [&](std::string_view title, std::string_view body) { shown.emplace_back(title, body); });
  // Only the title and the body are handed on: icon and id are accepted and ignored. A missing
  // body and a null body both become an empty string.
  struct Case {
    const char* command;
    const char* args;
    std::pair<std::string, std::string> expected;
  } cases[] = {
      {"plugin:notification|notify",
       R"({"options":{"title":"Загрузка завершена","body":"clip.mp4","icon":"x","id":7}})",
       {"Загрузка завершена", "clip.mp4"}},
      {"plugin:notification|show", R"({"options":{"title":"Готово"}})", {"Готово", ""}},
      {"plugin:notification|notify", R"({"options":{"title":"t","body":null}})", {"t", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // One module serves all the cases, so the record is emptied to let the check below demand
    // exactly one notification per call.
    shown.clear();
    auto answer = call_module(*module, c.command, c.args);
    EXPECT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(answer->payload, "null");
    EXPECT_EQ(shown, (std::vector{c.expected}));
  }
}

TEST(NotificationModule, RefusedCallsPostNothing) {
  int shown = 0;
  auto module = linux_desktop::make_notification_module([&](std::string_view, std::string_view) { ++shown; });
  // In {"options":{"body":"b"}} the missing title is noticed when the inner object closes, at
  // column 23; in {} the missing options is noticed at column 2. The permission commands are known
  // but not carried out.
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {"plugin:notification|notify", R"({"options":{"body":"b"}})",
       "invalid args for command plugin:notification|notify: missing field `title` at line 1 column 23"},
      {"plugin:notification|notify", R"({})",
       "invalid args for command plugin:notification|notify: missing field `options` at line 1 column 2"},
      {"plugin:notification|request_permission", "{}",
       "Command plugin:notification|request_permission is not supported"},
      {"plugin:notification|is_permission_granted", "{}",
       "Command plugin:notification|is_permission_granted is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call_module(*module, c.command, c.args);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, c.error);
  }
  // The counter runs across all the cases, so one check at the end covers them.
  EXPECT_EQ(shown, 0);
}

// Records the URL and keeps the callback, so a test can see that the call stays open until the
// launcher reports how the launch went.
class FakeUrlLauncher : public linux_desktop::UrlLauncher {
 public:
  void open(std::string url, std::function<void(Status)> done) override {
    opened.push_back(url);
    pending.push_back(std::move(done));
  }
  std::vector<std::string> opened;
  std::vector<std::function<void(Status)>> pending;
};

// The manifest is a member declared before the module, so it is built first and destroyed last,
// and outlives the module made from it. `launcher` is borrowed from the module, which owns the
// fake.
struct OpenerFixture {
  shell::acl::Manifest manifest = shell::acl::build_manifest().value();
  FakeUrlLauncher* launcher = nullptr;
  std::unique_ptr<shell::Module> module;
  OpenerFixture() {
    auto fake = std::make_unique<FakeUrlLauncher>();
    launcher = fake.get();
    module = linux_desktop::make_opener_module(manifest, std::move(fake));
  }
};

// The URL is inserted without escaping, so it must not contain quotes or backslashes.
std::string url_args(std::string_view url) {
  return R"({"url":")" + std::string(url) + R"("})";
}

TEST(OpenerModule, UrlsInScopeGoToTheLauncher) {
  for (const char* url : {"https://vantora.app/help?q=1#top", "http://127.0.0.1:8080/",
                          "mailto:help@vantora.app", "tel:+7 495 000-00-00"}) {
    SCOPED_TRACE(url);
    OpenerFixture f;
    auto answer = call_module(*f.module, "plugin:opener|open_url", url_args(url));
    ASSERT_EQ(f.launcher->opened, std::vector<std::string>{url});
    EXPECT_FALSE(answer->given) << "answered before the launcher did";
    // A default Status means success, which the page receives as null.
    f.launcher->pending[0]({});
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->payload, "null");
  }
}

TEST(OpenerModule, UrlsOutOfScopeAreRefusedBeforeTheLauncher) {
  // The scope compares the URL as written: an upper-case scheme or a leading space puts it out of
  // scope, and the error repeats it unchanged, hence the two spaces in that message. The
  // javascript case needs the raw string delimiter j because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"url":"file:///etc/passwd"})", "Not allowed to open url file:///etc/passwd"},
      {R"({"url":"ftp://example.org/x"})", "Not allowed to open url ftp://example.org/x"},
      {R"j({"url":"javascript:alert(1)"})j", "Not allowed to open url javascript:alert(1)"},
      {R"({"url":"HTTPS://vantora.app"})", "Not allowed to open url HTTPS://vantora.app"},
      {R"({"url":" https://vantora.app"})", "Not allowed to open url  https://vantora.app"},
      {R"({"url":""})", "Not allowed to open url "},
      // An application named for opening is outside every entry of the scope.
      {R"({"url":"https://vantora.app","with":"firefox"})", "Not allowed to open url https://vantora.app"},
      {R"({"with":"firefox"})",
       "invalid args for command plugin:opener|open_url: missing field `url` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    OpenerFixture f;
    auto answer = call_module(*f.module, "plugin:opener|open_url", c.args);
    EXPECT_TRUE(f.launcher->opened.empty());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, c.error);
  }
}

TEST(OpenerModule, LauncherFailureAndOtherCommands) {
  OpenerFixture f;
  auto failed = call_module(*f.module, "plugin:opener|open_url", url_args("https://vantora.app"));
  // The message and its cause are joined with a colon and a space in the text that the page gets.
  f.launcher->pending.at(0)(fail("Failed to open url https://vantora.app", "No application is registered"));
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->payload, "Failed to open url https://vantora.app: No application is registered");

  auto reveal = call_module(*f.module, "plugin:opener|reveal_item_in_dir", R"({"paths":["/tmp"]})");
  EXPECT_EQ(reveal->payload, "Command plugin:opener|reveal_item_in_dir is not supported");
  auto open_path = call_module(*f.module, "plugin:opener|open_path", R"({"path":"/tmp"})");
  EXPECT_EQ(open_path->payload, "Command plugin:opener|open_path not found");
  // The count is still the one from the first call, so neither reveal_item_in_dir nor open_path
  // reached the launcher.
  EXPECT_EQ(f.launcher->opened.size(), 1u);
}

// A real exec does not return when it succeeds, so a fake that returns can only play the failure;
// it records the program and the arguments and reports a fixed error.
class FakeProcessLauncher : public linux_desktop::ProcessLauncher {
 public:
  void exit(int code) override { exits.push_back(code); }
  Error exec(const std::filesystem::path& program, const std::vector<std::string>& argv) override {
    execs.push_back({program, argv});
    return Error("Failed to restart " + program.string(), "Permission denied (os error 13)");
  }
  struct Exec {
    std::filesystem::path program;
    std::vector<std::string> argv;
  };
  std::vector<int> exits;
  std::vector<Exec> execs;
};

TEST(ProcessModule, RestartRunsTheOwnExecutableWithoutArguments) {
  auto fake = std::make_unique<FakeProcessLauncher>();
  auto* launcher = fake.get();
  auto module = linux_desktop::make_process_module(std::move(fake));
  auto answer = call_module(*module, "plugin:process|restart");

  // Read from /proc independently of the module, so the expected path is that of the running test
  // program.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_EQ(launcher->execs.size(), 1u);
  EXPECT_EQ(launcher->execs[0].program, self);
  // The argument list holds just the program's own path as argv[0], so options given to this
  // process are not passed on to the restarted one.
  EXPECT_EQ(launcher->execs[0].argv, std::vector<std::string>{self.string()});
  // Returning from exec means it failed: the page learns why.
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->payload, "Failed to restart " + self.string() + ": Permission denied (os error 13)");
  // A failed restart must leave the process running, so no exit may have been requested.
  EXPECT_TRUE(launcher->exits.empty());
}

TEST(ProcessModule, ExitEndsWithTheGivenCode) {
  // A missing code and a null code both mean 0, and negative codes pass through unchanged.
  // 2147483648 is one more than the largest 32-bit int: it parses as i64 and then fails the range
  // check instead of wrapping round to a negative code. In {"code":"1"} the string ends at column
  // 11, which is where the type error points.
  struct Case {
    const char* args;
    std::optional<int> code;
    std::string error;
  } cases[] = {
      {R"({"code":3})", 3, ""},
      {R"({})", 0, ""},
      {R"({"code":null})", 0, ""},
      {R"({"code":-1})", -1, ""},
      {R"({"code":2147483648})", std::nullopt,
       "invalid args for command plugin:process|exit: exit code 2147483648 is out of range"},
      {R"({"code":"1"})", std::nullopt,
       "invalid args for command plugin:process|exit: invalid type: string \"1\", expected i64 at line 1 "
       "column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A new fake for each case means that exits holds nothing but the code of this call.
    auto fake = std::make_unique<FakeProcessLauncher>();
    auto* launcher = fake.get();
    auto module = linux_desktop::make_process_module(std::move(fake));
    auto answer = call_module(*module, "plugin:process|exit", c.args);
    if (c.code) {
      EXPECT_EQ(launcher->exits, std::vector<int>{*c.code});
    } else {
      EXPECT_TRUE(launcher->exits.empty());
      EXPECT_EQ(answer->payload, c.error);
    }
  }
}

TEST(ProcessModule, UnknownCommand) {
  auto module = linux_desktop::make_process_module(std::make_unique<FakeProcessLauncher>());
  EXPECT_EQ(call_module(*module, "plugin:process|kill")->payload, "Command plugin:process|kill not found");
}

}  // namespace
}  // namespace qorv_vantora::testing
