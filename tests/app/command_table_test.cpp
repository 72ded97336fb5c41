// The command table: which names it answers, how it takes and refuses arguments, where each command
// runs, and the status answer byte for byte.

#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "command_harness.hpp"
#include "core/json.hpp"
#include "engine/status.hpp"

namespace qorv_vantora::app {
namespace {

// The shared description of the commands (ui/src/shell/commands.json), as far as the native side
// reads it.
struct ArgDescription {
  std::string key;
  // args_for treats "string" as text and anything else as a boolean. The text also ends the
  // expected refusal, as in "expected a boolean".
  std::string type;
};
struct CommandDescription {
  std::string name;
  bool inline_on_main_thread = false;
  std::vector<ArgDescription> args;
};
struct Description {
  std::vector<CommandDescription> commands;
};

}  // namespace
}  // namespace qorv_vantora::app

// The macro is used at global scope, so the namespaces are closed above and opened again below.
// Types in the unnamed namespace can still be named through the one around it.
QV_JSON_RECORD(qorv_vantora::app::ArgDescription, field("key", &R::key), field("type", &R::type));
// `inline` is a C++ keyword and cannot name a member, so the JSON key and the member differ here.
QV_JSON_RECORD(qorv_vantora::app::CommandDescription, field("name", &R::name),
               field("inline", &R::inline_on_main_thread), field("args", &R::args));
QV_JSON_RECORD(qorv_vantora::app::Description, field("commands", &R::commands));

namespace qorv_vantora::app {
namespace {

// Builds the whole expected text. The parameters come in the opposite order to the text:
// ("set_autostart", "enabled", "x") gives "invalid args `enabled` for command `set_autostart`: x".
std::string refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// An unreadable description gives an empty list, over which a loop would check nothing; the
// expectation here makes the test fail all the same.
std::vector<CommandDescription> shared_description() {
  auto parsed = json::from_json<Description>(testing::read_file(QV_COMMANDS_JSON));
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? parsed->commands : std::vector<CommandDescription>{};
}

// Arguments as the description types them, each key with a value of its type; `wrong_key`, if
// given, gets a value of another type.
std::string args_for(const CommandDescription& command, std::string_view wrong_key = {}) {
  std::string out = "{";
  for (const auto& arg : command.args) {
    if (out.size() > 1) out += ',';
    // The comparison flips the type for the wrong key alone. A string key gives true != false, so
    // "" is written; as the wrong key it gives true != true, so false is written. A boolean key
    // goes the other way round. The default, empty `wrong_key` equals no key, so nothing is
    // flipped.
    const bool text = (arg.type == "string") != (arg.key == wrong_key);
    out += '"' + arg.key + "\":" + (text ? "\"\"" : "false");
  }
  // A command without arguments gives "{}".
  return out + "}";
}

class CommandTable : public CommandTest {
 protected:
  // The state no refused call may change.
  void expect_untouched() {
    // Compares with a fresh state, so it fits only where the test began without a stored file and
    // has run no command that changes something since.
    EXPECT_EQ(state->persisted.get(), PersistedState{});
    EXPECT_FALSE(state->login.get().nonce);
    EXPECT_FALSE(state->jwt.get());
    EXPECT_EQ(state->watcher.get().state, "idle");
    EXPECT_FALSE(fs::exists(data / "state.json"));
    EXPECT_EQ(autostart.calls(), std::vector<std::string>{});
  }
};

TEST_F(CommandTable, OnlyTheTenNamesAreAnsweredByteForByte) {
  // Near misses of real names: another case, blanks at either end, a different separator, a
  // trailing line break, a longer name, and the empty one.
  for (const std::string name : {"Get_status", "get_status ", " get_status", "get-status", "GET_STATUS", "",
                                 "set_autostart\n", "plugin:autostart|enable", "has_jwt2"}) {
    SCOPED_TRACE("\"" + name + "\"");
    Answers answers;
    // Arguments that set_autostart would accept, so the name alone can be the reason why nothing
    // runs.
    shell::Call call = make_call(name, R"({"enabled":true})");
    shell::Responder responder = answers.responder();
    EXPECT_FALSE(dispatch_command(CommandContext{host, *states, workers}, call, responder));
    EXPECT_EQ(answers.count(), 0u);
    EXPECT_EQ(call.command, name);  // left to the caller as it was
    // The refused responder is still the caller's to answer with.
    responder.reject("handled by the caller");
  }
  EXPECT_EQ(requests_seen(), std::vector<std::string>{});
  expect_untouched();
}

TEST(AppCommands, AnUnknownNameIsNotFoundAndAKnownOneReachesTheTable) {
  auto context = run::inner(shell::StoredFrontEnd{});
  ASSERT_TRUE(context) << context.error().message();
  // setup_app is not called, so the registry stays empty, and the settings need no tray factory.
  App app(std::move(*context), AppSettings{});
  const auto dispatch = [&](std::string name) {
    Answers answers;
    app.dispatcher().dispatch(make_call(std::move(name)), answers.responder());
    return answers.wait();
  };
  EXPECT_EQ(dispatch("Get_status"), error("Command Get_status not found"));
  // The name goes into the text as it is, so an empty one leaves two blanks in a row.
  EXPECT_EQ(dispatch(""), error("Command  not found"));
  // Before set-up no state is registered: the table's own refusal.
  EXPECT_EQ(dispatch("get_status"),
            error("no state is registered for the input `state` of command `get_status`"));
}

TEST_F(CommandTable, RefusedArgumentsRunNothingAndOtherArgumentsAreIgnored) {
  // The first row spells its text out in full, which checks the wording without the refusal()
  // helper; most others use it. Keys are matched with their case, so "Path" does not count as
  // `path`. Numbers are quoted as they were written: -1.5e3 stays so and does not become -1500.
  const struct Case {
    const char* command;
    const char* args;
    bool bytes_payload;
    Reply reply;
    // Left out in a row, this list and the next are empty, which demands that no request was sent
    // and the switch was not called.
    std::vector<std::string> sent = {};      // requests the backend must see
    std::vector<std::string> switched = {};  // calls of the start-at-login switch
  } cases[] = {
      {"request_login_link", "{}", false,
       error("invalid args `email` for command `request_login_link`: command request_login_link missing "
             "required key email")},
      {"request_login_link", R"({"email":5})", false,
       error(refusal("request_login_link", "email", "invalid type: integer `5`, expected a string"))},
      {"request_login_link", R"({"email":null})", false,
       error(refusal("request_login_link", "email", "invalid type: null, expected a string"))},
      {"request_login_link", R"({"email":["a@b.c"]})", false,
       error(refusal("request_login_link", "email", "invalid type: sequence, expected a string"))},
      {"request_login_link", R"({"email":{"address":"a@b.c"}})", false,
       error(refusal("request_login_link", "email", "invalid type: map, expected a string"))},
      {"request_login_link", R"({"email":true})", false,
       error(refusal("request_login_link", "email", "invalid type: boolean `true`, expected a string"))},
      {"request_login_link", R"({"email":-1.5e3})", false,
       error(refusal("request_login_link", "email", "invalid type: floating point `-1.5e3`, expected a string"))},
      {"set_watch_folder", R"({"Path":"/videos"})", false,
       error(refusal("set_watch_folder", "path", "command set_watch_folder missing required key path"))},
      {"set_watch_folder", R"({"path":7})", false,
       error(refusal("set_watch_folder", "path", "invalid type: integer `7`, expected a string"))},
      {"set_autostart", R"({"enabled":"true"})", false,
       error(refusal("set_autostart", "enabled", "invalid type: string \"true\", expected a boolean"))},
      {"set_autostart", R"({"enabled":1})", false,
       error(refusal("set_autostart", "enabled", "invalid type: integer `1`, expected a boolean"))},
      {"set_autostart", R"({"enabled":null})", false,
       error(refusal("set_autostart", "enabled", "invalid type: null, expected a boolean"))},
      {"set_autostart", "{}", false,
       error(refusal("set_autostart", "enabled", "command set_autostart missing required key enabled"))},
      // The first key that cannot be taken is named.
      {"set_vantora_folder", "{}", false,
       error(refusal("set_vantora_folder", "parentId", "command set_vantora_folder missing required key parentId"))},
      {"set_vantora_folder", R"({"parentName":"Drafts"})", false,
       error(refusal("set_vantora_folder", "parentId", "command set_vantora_folder missing required key parentId"))},
      {"set_vantora_folder", R"({"parentId":"f-2"})", false,
       error(refusal("set_vantora_folder", "parentName",
                     "command set_vantora_folder missing required key parentName"))},
      {"set_vantora_folder", R"({"parentId":"f-2","parentName":2})", false,
       error(refusal("set_vantora_folder", "parentName", "invalid type: integer `2`, expected a string"))},
      // Raw bytes carry no keys.
      {"request_login_link", "{}", true,
       error(refusal("request_login_link", "email",
                     "command request_login_link expected a value for key email but the IPC call used a bytes "
                     "payload"))},
      {"set_watch_folder", "{}", true,
       error(refusal("set_watch_folder", "path",
                     "command set_watch_folder expected a value for key path but the IPC call used a bytes "
                     "payload"))},
      {"set_autostart", "{}", true,
       error(refusal("set_autostart", "enabled",
                     "command set_autostart expected a value for key enabled but the IPC call used a bytes "
                     "payload"))},
      {"set_vantora_folder", "{}", true,
       error(refusal("set_vantora_folder", "parentId",
                     "command set_vantora_folder expected a value for key parentId but the IPC call used a "
                     "bytes payload"))},
      // Commands without keys run whatever the payload; other keys are ignored; an empty text is a text.
      {"poll_login", "{}", true, ok(R"({"status":"no_nonce"})")},
      {"get_uploads", "{}", true, error("not_authed")},
      {"request_login_link", R"({"email":"","extra":[1,{"email":5}]})", false, ok("null"),
       {"POST /api/auth/request-link"}},
      {"set_autostart", R"({"Enabled":"yes","enabled":false})", false, ok("null"), {}, {"disable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args + (c.bytes_payload ? " (bytes)" : ""));
    // The rows share one test, so backend, switch and state start afresh for each; otherwise one
    // row's requests and switch calls would count in the next.
    backend().reset();
    autostart.reset();
    use_state();
    EXPECT_EQ(call(c.command, c.args, c.bytes_payload), c.reply);
    EXPECT_EQ(requests_seen(), c.sent);
    EXPECT_EQ(autostart.calls(), c.switched);
    // Only refused arguments promise an untouched state. Rows that ran, such as get_uploads with
    // its "not_authed", are not held to it.
    if (!c.reply.ok && c.reply.payload.starts_with("invalid args")) expect_untouched();
  }
}

TEST_F(CommandTable, WithoutAStateEveryCommandThatTakesItIsRefusedFirst) {
  use_no_state();
  // set_autostart does not take the state, so without arguments it gets as far as its missing key,
  // while the other commands stop before they look at theirs.
  for (const auto& signature : command_signatures()) {
    const std::string name(signature.name);
    SCOPED_TRACE(name);
    // The state is taken before the arguments, so even a call without them names the state.
    const Reply expected =
        name == "set_autostart"
            ? error(refusal(name, "enabled", "command set_autostart missing required key enabled"))
            : error("no state is registered for the input `state` of command `" + name + "`");
    EXPECT_EQ(call(name, "{}"), expected);
  }
  // Given its argument, set_autostart runs with no state registered. Its "enable" is the one
  // effect the whole test may leave: no request and no stored credential.
  EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), ok("null"));
  EXPECT_EQ(autostart.calls(), std::vector<std::string>{"enable"});
  EXPECT_EQ(requests_seen(), std::vector<std::string>{});
  EXPECT_EQ(credentials->entry(), std::nullopt);
}

TEST_F(CommandTable, SignaturesAreTheSharedDescription) {
  const auto described = shared_description();
  const auto signatures = command_signatures();
  // Ends the test on a difference in length, since the loop below would otherwise index past the
  // end of the shorter list.
  ASSERT_EQ(signatures.size(), described.size());
  for (size_t i = 0; i < described.size(); ++i) {
    SCOPED_TRACE(described[i].name);
    // Compared position by position, so the order of the commands is part of the match, and so is
    // the order of the keys further down.
    EXPECT_EQ(signatures[i].name, described[i].name);
    EXPECT_EQ(signatures[i].inline_on_main_thread, described[i].inline_on_main_thread);
    std::vector<std::string> keys, described_keys;
    for (const auto key : signatures[i].argument_keys) keys.emplace_back(key);
    for (const auto& arg : described[i].args) described_keys.push_back(arg.key);
    EXPECT_EQ(keys, described_keys);
  }
}

// Each command runs where the description says: inline ones answer on the calling thread before
// the dispatch returns, the others on a worker. Each key refuses a value of the wrong type.
TEST_F(CommandTable, EachCommandRunsWhereAndTakesWhatTheDescriptionSays) {
  for (const auto& command : shared_description()) {
    SCOPED_TRACE(command.name);
    // Uses start() and not call(), so that nothing has waited yet when the inline case looks for
    // its answer.
    const auto answers = start(command.name, args_for(command));
    if (command.inline_on_main_thread) {
      EXPECT_EQ(answers->count(), 1u);
      EXPECT_EQ(answers->thread(), std::this_thread::get_id());
    } else {
      // thread() holds no thread until the first answer has come, so the wait must precede the
      // comparison.
      answers->wait();
      EXPECT_NE(answers->thread(), std::this_thread::get_id());
    }
    // The command may well answer with an error here, as nobody is signed in and the texts are
    // empty; only a refusal of its arguments is ruled out.
    EXPECT_FALSE(answers->wait().payload.starts_with("invalid args")) << answers->wait().payload;

    for (const auto& arg : command.args) {
      // The value that args_for writes for a wrong key: false where a string is wanted, an empty
      // string where a boolean is.
      const std::string found = arg.type == "string" ? "boolean `false`" : "string \"\"";
      // The other keys keep values of their own type, so the refusal must name this key even when
      // it is not the first.
      EXPECT_EQ(call(command.name, args_for(command, arg.key)),
                error(refusal(command.name, arg.key, "invalid type: " + found + ", expected a " + arg.type)));
    }
  }
}

TEST_F(CommandTable, TwoCallsTogetherAreAnsweredEachWithItsOwnResultOnWorkersOfTheirOwn) {
  sign_in();
  // The backend wraps this array in an object under "uploads", and the command is expected to
  // answer with the array alone.
  const std::string first = R"([{"id":1,"title":"first","sizeBytes":null,"vantoraVideoId":null,"playLink":null,"status":"uploaded","createdAt":1,"completedAt":null}])";
  const std::string second = R"([{"id":2,"title":"second","sizeBytes":null,"vantoraVideoId":null,"playLink":null,"status":"failed","createdAt":2,"completedAt":null}])";
  // Two rules for the same request: the first call is held for 5 seconds, the second answered
  // without delay. A rule carries its body as a string inside JSON, so to_json adds the quotes and
  // escapes.
  backend().add_rule(R"([{"method":"GET","path":"/api/uploads","delay_ms":5000,"status":200,"body":)" +
                     json::to_json(R"({"uploads":)" + first + "}") +
                     R"(},{"method":"GET","path":"/api/uploads","status":200,"body":)" +
                     json::to_json(R"({"uploads":)" + second + "}") + "}]");
  const auto slow = start("get_uploads");
  // The second call may start only once the backend has the first request; otherwise the two could
  // swap rules and `quick` would get the delayed answer.
  ASSERT_TRUE(backend().await_requests("GET", 1));
  const auto quick = start("get_uploads");
  EXPECT_EQ(quick->wait(), ok(second));
  // Relies on the quick answer arriving within the 5 seconds for which the first is held.
  EXPECT_EQ(slow->count(), 0u);  // still held by the backend
  EXPECT_EQ(slow->wait(), ok(first));
  EXPECT_NE(slow->thread(), quick->thread());
}

std::string golden(const std::string& name) {
  std::string text = testing::read_file(fs::path(QV_GOLDEN_DIR) / name);
  // Takes off one line break only, so a further one at the end of the file would still make the
  // comparison fail.
  if (text.ends_with('\n')) text.pop_back();  // the file's own final line break
  return text;
}

TEST_F(CommandTable, StatusAnswersAreTheGoldenOnes) {
  // Puts the values straight into the state without running a sign-in or folder command, so the
  // rows need nothing from the backend.
  const auto signed_in = [this] {
    sign_in();
    state->email.set("ana@example.com");
    state->vantora_parent_id.set("folder-1");
    state->vantora_parent_name.set("Записи");
    state->persisted.write([](PersistedState& p) { p.watch_folder = "/home/ana/Videos"; });
  };
  const struct Case {
    const char* golden;
    std::optional<std::string> state_file;
    // Runs after the state is loaded and changes it in memory, or the switch, before the status is
    // asked for.
    std::function<void()> arrange;
  } cases[] = {
      {"status_fresh_start.json", std::nullopt, [] {}},
      {"status_signed_out_with_folder.json",
       R"({"watch_folder":"/home/ana/Видео \"raw\"","uploaded":{},"activated_at_ms":1700000000000})",
       [this] { autostart.set_enabled(true); }},
      {"status_uploading.json", std::nullopt,
       [&] {
         signed_in();
         watcher::set_state(*state, "uploading", "2024-05-17 14:03 Weekly sync", 42,
                            "upload/init failed: 500 Internal Server Error boom");
       }},
      {"status_after_upload.json", std::nullopt,
       [&] {
         signed_in();
         autostart.set_enabled(true);
         // Replaces the whole WatcherInfo, so every field not named here has its default in the
         // answer.
         WatcherInfo done;
         done.state = "watching";
         done.last_uploaded = UploadedRecord{
             .path = "/home/ana/Videos/2024-05-17 14-03-59 Weekly sync/talk.mp4",
             .size = 26214400,
             .mtime_ms = 1715947439000,
             .video_id = "video-0f3a",
             .play_link = "https://play.test.invalid/v/video-0f3a",
             .title = "2024-05-17 14:03 Weekly sync",
             .uploaded_at_ms = 1715947501234,
         };
         state->watcher.set(done);
       }},
      {"status_autostart_query_failing.json", std::nullopt,
       [&] {
         signed_in();
         // The query for the switch fails in this row, yet the expected answer is still an ok one:
         // a failing switch must not take the whole status down with it.
         autostart.fail_with("org.freedesktop.DBus.Error.ServiceUnknown");
         watcher::set_state(*state, "error", std::nullopt, std::nullopt, "No such file or directory (os error 2)");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // use_state() writes a file only when given a text, so one left over from an earlier row would
    // be loaded in its place.
    fs::remove(data / "state.json");
    autostart.reset();
    use_state(c.state_file);
    // Must follow use_state(), which replaces the object that the lambdas reach through `state`;
    // values set earlier would be lost with the old one.
    c.arrange();
    EXPECT_EQ(status(), ok(golden(c.golden)));
  }
  // Covers all the rows together: a status is put together without asking the backend, even with a
  // session in place.
  EXPECT_EQ(requests_seen(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qorv_vantora::app
