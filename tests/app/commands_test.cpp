// The ten commands through the table, against the test backend: sign-in, the stored token, sign-out,
// the watch folder and its watcher, the backend's lists and folder, and the start-at-login switch.

#include <gtest/gtest.h>

#include <regex>

#include "command_harness.hpp"
#include "core/json.hpp"

namespace qorv_vantora::app {
namespace {

using Requests = std::vector<std::string>;

// Fixture for running commands by name through call(). A test compares the reply, then looks at
// what the command left behind: the requests the backend recorded, the entry in the credential
// store, the state in memory, the state file and the running watcher. The helpers build arguments
// and backend answers as JSON text or read those places back.
class Commands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The folder has to exist before a test sets it: a path with no folder behind it is stored but
    // gets no watcher.
    fs::create_directories(videos);
  }

  // Reads the state through the status command, so that checks see what a caller of the commands
  // would see. A failed or unreadable answer fails the test but does not end it; the caller goes
  // on with a default response.
  commands::StatusResponse shown() {
    const Reply reply = status();
    auto parsed = json::from_json<commands::StatusResponse>(reply.payload);
    EXPECT_TRUE(reply.ok && parsed) << reply.payload;
    return parsed.value_or(commands::StatusResponse{});
  }
  std::string nonce() const { return state->login.get().nonce.value_or("<none>"); }
  static std::string check_of(const std::string& nonce) { return "GET /api/auth/check?nonce=" + nonce; }
  // to_json adds the quotes and escapes the path, so the raw pieces around it supply just the key
  // and the braces.
  std::string path_args(const fs::path& path) const {
    return R"({"path":)" + json::to_json(path.string()) + "}";
  }
  // Loads the file afresh, so the result shows what reached the disk. state->persisted is the copy
  // in memory, and the two can differ after a failed save.
  PersistedState saved() const { return state::AppState::load(data / "state.json")->persisted.get(); }
  // Builds one backend rule. The body is escaped into a JSON string, so a JSON answer travels as
  // text inside the rule; method and path go in as they are and must hold no quotes or
  // backslashes. For example, rule("GET", "/api/auth/check", 410) gives
  // {"method":"GET","path":"/api/auth/check","status":410,"body":""}.
  static std::string rule(std::string_view method, std::string_view path, int status, std::string_view body = "") {
    return R"({"method":")" + std::string(method) + R"(","path":")" + std::string(path) +
           R"(","status":)" + std::to_string(status) + R"(,"body":)" + json::to_json(std::string(body)) + "}";
  }
  // A pending sign-in whose check is answered "ready" with `token`.
  std::string link_confirmed(const std::string& token = "tok-ready") {
    EXPECT_EQ(call("request_login_link", R"({"email":"ana@example.com"})"), ok("null"));
    // Forgets the link request, so that the requests a test sees begin with the check. The rule
    // has to be added after this, because a reset drops rules too.
    backend().reset();
    backend().add_rule(rule("GET", "/api/auth/check", 200, R"({"status":"ready","jwt":")" + token + R"("})"));
    return nonce();
  }

  fs::path videos = dir / "videos";
};

// One test swaps the digits of activatedAt by searching for them and replacing 13 characters.
// Changing them here without changing that test makes the search fail and the replace throw.
constexpr std::string_view kAccount =
    R"({"email":"ana@example.com","status":"active","vantoraParentId":"folder-9","vantoraParentName":"Записи","activatedAt":1700000000123})";

TEST_F(Commands, LinkRequestsAndPollsThatKeepTheSignInPending) {
  // With no link requested there is no nonce to ask about, so the answer comes without a request
  // to the backend.
  EXPECT_EQ(call("poll_login"), ok(R"({"status":"no_nonce"})"));
  EXPECT_EQ(requests_seen(), Requests{});

  // The spaces and capitals are there to show that the address is sent and remembered exactly as
  // typed, neither trimmed nor lowercased.
  EXPECT_EQ(call("request_login_link", R"({"email":" Me@Example.COM "})"), ok("null"));
  const std::string first = nonce();
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  const auto sent = backend().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/auth/request-link");
  // Compared as whole text, so the order of the keys and the absence of spaces count as well as
  // the values.
  EXPECT_EQ(sent[0].body, R"({"email":" Me@Example.COM ","nonce":")" + first + R"("})");
  EXPECT_EQ(state->login.get().email, " Me@Example.COM ");

  const struct {
    std::string answer;  // empty: the backend's own "pending"
    std::string status;
  } polls[] = {
      {"", "pending"},
      {rule("GET", "/api/auth/check", 404, "no such nonce"), "not_found"},
      {rule("GET", "/api/auth/check", 410), "expired"},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.status);
    backend().reset();
    if (!p.answer.empty()) backend().add_rule(p.answer);
    EXPECT_EQ(call("poll_login"), ok(R"({"status":")" + p.status + R"("})"));
    EXPECT_EQ(requests_seen(), Requests{check_of(first)});
    // Even "not_found" and "expired" leave the nonce in place, which is why all three polls can
    // expect a check of the same one.
    EXPECT_EQ(nonce(), first);
  }

  // A refused link request leaves the pending one; a second one replaces it.
  backend().add_rule(rule("POST", "/api/auth/request-link", 500, "boom"));
  // The error carries the status line and the backend's body. The rule is used up by this request,
  // so the same call right after it meets the backend's usual answer and succeeds.
  EXPECT_EQ(call("request_login_link", R"({"email":"other@example.com"})"),
            error("request-link failed: 500 Internal Server Error boom"));
  EXPECT_EQ(nonce(), first);
  EXPECT_EQ(call("request_login_link", R"({"email":"other@example.com"})"), ok("null"));
  const std::string second = nonce();
  EXPECT_NE(second, first);
  backend().reset();
  EXPECT_EQ(call("poll_login"), ok(R"({"status":"pending"})"));
  EXPECT_EQ(requests_seen(), Requests{check_of(second)});

  // Asking for links and polling without a confirmation leaves no trace outside memory: no stored
  // token and no state file.
  EXPECT_EQ(credentials->entry(), std::nullopt);
  EXPECT_FALSE(state->jwt.get());
  EXPECT_FALSE(fs::exists(data / "state.json"));
}

// A link is asked for only when the credential store can be reached: otherwise the token of the
// followed link could never be kept. A store that is there but locked (it refuses lookups and
// writes) is reachable.
TEST_F(Commands, ALinkIsRequestedOnlyFromADesktopWithACredentialStore) {
  const std::string cause =
      "the Secret Service is not available on this desktop (nothing owns it); start a keyring and try again";
  const Requests link{"POST /api/auth/request-link"};
  credentials->fail_reachable(cause);
  EXPECT_EQ(call("request_login_link", R"({"email":"ana@example.com"})"),
            error("no credential store: " + cause));
  // The store is tested before anything is sent, so a refusal sends no mail request and creates no
  // nonce.
  EXPECT_EQ(requests_seen(), Requests{});
  EXPECT_EQ(state->login.get().nonce, std::nullopt);

  credentials->fail_reachable(std::nullopt);
  // Lookups and writes now fail while the reachability test passes. The request still goes out, so
  // it must depend on neither of them.
  credentials->fail_lookup("the collection is locked");
  credentials->fail_store("the collection is locked");
  EXPECT_EQ(call("request_login_link", R"({"email":"ana@example.com"})"), ok("null"));
  EXPECT_EQ(requests_seen(), link);
  const std::string pending = nonce();

  // A store that goes away later refuses the next request and leaves the pending sign-in as it was.
  backend().reset();
  credentials->fail_reachable(cause);
  EXPECT_EQ(call("request_login_link", R"({"email":"other@example.com"})"),
            error("no credential store: " + cause));
  EXPECT_EQ(requests_seen(), Requests{});
  EXPECT_EQ(nonce(), pending);
  EXPECT_EQ(state->login.get().email, "ana@example.com");
}

TEST_F(Commands, AReadyCheckStoresTheTokenSignsInAndStartsTheWatcher) {
  // The backend may know when the account was activated or send null. In the first case its time
  // is kept; in the second the time of the sign-in takes its place.
  const struct {
    const char* activated_at;
    std::optional<int64_t> kept;  // none: the time of the sign-in
  } cases[] = {{"1700000000123", 1700000000123}, {"null", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activated_at);
    // Each round starts from a new state. The watcher of the round before is stopped and its
    // thread awaited first, so that the later check of the running watchers concerns this round's
    // alone.
    if (state) commands::stop_watcher(*state);
    ASSERT_TRUE(wait_until([] { return threads_named(kWatcherThread) == 0; }));
    credentials->set_entry(std::nullopt);
    fs::remove(data / "state.json");
    use_state();
    EXPECT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));  // nobody to watch for yet

    const std::string pending = link_confirmed("tok-ready");
    std::string account(kAccount);
    // Puts the case's text in place of the 13 digits, so the second case yields
    // "activatedAt":null, without quotes.
    account.replace(account.find("1700000000123"), 13, c.activated_at);
    backend().add_rule(rule("GET", "/api/me", 200, account));
    // Taken on both sides of the poll to bracket the time it may store. The bounds are inclusive,
    // since the whole sign-in can fit within one millisecond.
    const int64_t before = commands::now_ms();
    EXPECT_EQ(call("poll_login"), ok(R"({"status":"ready"})"));
    const int64_t after = commands::now_ms();

    const auto sent = backend().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/auth/check?nonce=" + pending);
    EXPECT_EQ(sent[1].target, "/api/me");
    // The account is fetched with the token that the check has just delivered.
    EXPECT_EQ(sent[1].header("authorization"), "Bearer tok-ready");
    EXPECT_EQ(credentials->entry(), "tok-ready");
    EXPECT_EQ(state->jwt.get(), "tok-ready");
    const auto status = shown();
    EXPECT_EQ(status.email, "ana@example.com");
    EXPECT_EQ(status.vantora_parent_id, "folder-9");
    EXPECT_EQ(status.vantora_parent_name, "Записи");
    const auto kept = saved();
    EXPECT_EQ(kept.watch_folder, videos.string());
    ASSERT_TRUE(kept.activated_at_ms);
    if (c.kept) {
      EXPECT_EQ(kept.activated_at_ms, c.kept);
    } else {
      EXPECT_GE(*kept.activated_at_ms, before);
      EXPECT_LE(*kept.activated_at_ms, after);
    }
    // The folder was set while nobody was signed in, so it is the sign-in that starts the watcher
    // on it.
    expect_watching({videos.string()});

    // A completed sign-in uses up its nonce: a further poll has nothing to ask about and sends
    // nothing.
    backend().reset();
    EXPECT_EQ(call("poll_login"), ok(R"({"status":"no_nonce"})"));
    EXPECT_EQ(requests_seen(), Requests{});
  }
}

// Whatever fails after the link was confirmed, nobody is signed in in memory and the next poll asks
// about the same nonce again.
TEST_F(Commands, FailuresAfterAReadyCheckKeepTheSignInPending) {
  const std::string kNoToken =
      "the sign-in link was confirmed, but the backend sent no session token; the sign-in goes on";
  // An empty check keeps the "ready" rule made by link_confirmed. The last two columns show how
  // far the sign-in got: without a data folder nothing is stored, a refused store comes before the
  // account request, and a refused account or a failed save comes after the token was stored. So
  // the order is data folder, store, account, save.
  const struct {
    const char* name;
    std::string check;
    std::function<void()> arrange;
    std::string error;
    Requests after_check;
    std::optional<std::string> stored;
  } cases[] = {
      {"ready without a token", rule("GET", "/api/auth/check", 200, R"({"status":"ready","email":"a@b.c"})"),
       [] {}, kNoToken, {}, std::nullopt},
      {"account refused", "", [] { backend().add_rule(rule("GET", "/api/me", 401, R"({"error":"nope"})")); },
       "me failed: 401 Unauthorized", {"GET /api/me"}, "tok-ready"},
      {"store refused", "", [this] { credentials->fail_store("the keyring is locked"); }, "the keyring is locked",
       {}, std::nullopt},
      {"state not saved", "", [this] { fs::create_directories(data / "state.json.tmp"); },
       "Is a directory (os error 21)", {"GET /api/me"}, "tok-ready"},
      {"no data folder", "", [this] { data_dir_failure = "no folder for the application's data"; },
       "no folder for the application's data", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    credentials->set_entry(std::nullopt);
    credentials->fail_store(std::nullopt);
    data_dir_failure.reset();
    // Also removes the state.json.tmp folder that one case creates, which would otherwise make
    // saving fail in the case after it.
    fs::remove_all(data);
    use_state();
    std::string pending = link_confirmed();
    if (!c.check.empty()) {
      backend().reset();
      backend().add_rule(c.check);
    }
    // Has to follow the sign-in setup: link_confirmed resets the backend and would drop a rule
    // arranged earlier, and the link request should not meet the fault meant for the poll.
    c.arrange();
    EXPECT_EQ(call("poll_login"), error(c.error));
    Requests expected{check_of(pending)};
    expected.insert(expected.end(), c.after_check.begin(), c.after_check.end());
    EXPECT_EQ(requests_seen(), expected);
    EXPECT_EQ(credentials->entry(), c.stored);
    // The token may already be in the credential store at this point, yet memory holds neither
    // token nor email.
    EXPECT_FALSE(state->jwt.get());
    EXPECT_FALSE(shown().email);
    EXPECT_EQ(nonce(), pending);
    EXPECT_FALSE(fs::exists(data / "state.json"));

    // Back to the backend's "pending" answer. A fault in the store or the data folder is still in
    // force here, and a pending poll does not fail on it.
    backend().reset();
    EXPECT_EQ(call("poll_login"), ok(R"({"status":"pending"})"));
    EXPECT_EQ(requests_seen(), Requests{check_of(pending)});
  }
}

TEST_F(Commands, HasJwtAnswersFromMemoryOrTheConfirmedStoredToken) {
  // The signed_in column is about the token in memory. A token already there is taken without
  // asking the backend, while a stored one must first pass GET /api/me; a 401 there answers false,
  // not an error.
  const struct {
    const char* name;
    std::function<void()> arrange;
    Reply reply;
    Requests sent;
    bool signed_in;
  } cases[] = {
      {"token in memory", [this] { state->jwt.set("tok-memory"); }, ok("true"), {}, true},
      {"nothing stored", [] {}, ok("false"), {}, false},
      {"stored and confirmed",
       [this] {
         credentials->set_entry("tok-stored");
         backend().add_rule(rule("GET", "/api/me", 200, kAccount));
       },
       ok("true"), {"GET /api/me"}, true},
      {"stored but refused",
       [this] {
         credentials->set_entry("tok-stored");
         backend().add_rule(rule("GET", "/api/me", 401));
       },
       ok("false"), {"GET /api/me"}, false},
      {"no data folder", [this] { data_dir_failure = "no folder for the application's data"; },
       error("no folder for the application's data"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (state) commands::stop_watcher(*state);
    ASSERT_TRUE(wait_until([] { return threads_named(kWatcherThread) == 0; }));
    // The faults, rules and stored token of the case before are cleared ahead of arrange, which
    // sets up this case's own.
    backend().reset();
    credentials->set_entry(std::nullopt);
    data_dir_failure.reset();
    // The stored folder gives a confirmed token something to watch; without it the watcher check
    // below could not tell the cases apart.
    use_state(R"({"watch_folder":)" + json::to_json(videos.string()) + R"(,"uploaded":{},"activated_at_ms":0})");
    c.arrange();
    const std::optional<std::string> stored = credentials->entry();

    EXPECT_EQ(call("has_jwt"), c.reply);
    EXPECT_EQ(requests_seen(), c.sent);
    EXPECT_EQ(credentials->entry(), stored);  // never changed here
    EXPECT_EQ(state->jwt.get().has_value(), c.signed_in);
    // Email and watcher come from confirming a stored token, not from having one. "Token in
    // memory" is signed in but sent no request, so confirmed is false and the test expects no
    // email and no watcher.
    const bool confirmed = !c.sent.empty() && c.signed_in;
    EXPECT_EQ(shown().email, confirmed ? std::optional<std::string>("ana@example.com") : std::nullopt);
    expect_watching(confirmed ? std::vector<std::string>{videos.string()} : std::vector<std::string>{});
  }
}

TEST_F(Commands, LogoutForgetsTheSessionAndStopsTheWatcherTwiceInARow) {
  use_state(R"({"watch_folder":)" + json::to_json(videos.string()) + R"(,"uploaded":{},"activated_at_ms":0})");
  credentials->set_entry("tok-stored");
  backend().add_rule(rule("GET", "/api/me", 200, kAccount));
  ASSERT_EQ(call("has_jwt"), ok("true"));
  expect_watching({videos.string()});
  ASSERT_TRUE(wait_until([&] { return shown().watcher_state == "watching"; }));
  // Besides the entry in the credential store, a token file in the data folder has to be gone
  // after signing out.
  testing::write_file(data / "jwt.txt", "tok-older");

  // A store that cannot be cleared keeps everything as it was.
  credentials->fail_clear("the keyring is locked");
  EXPECT_EQ(call("logout"), error("the keyring is locked"));
  EXPECT_EQ(state->jwt.get(), "tok-stored");
  expect_watching({videos.string()});
  credentials->fail_clear(std::nullopt);

  // The full status text after signing out. The watch folder stays, as a setting that outlives the
  // session, while the account fields, the watcher and its last results are back to their empty
  // values.
  const std::string signed_out = R"({"email":null,"vantora_parent_id":null,"vantora_parent_name":null,"watch_folder":)" +
                                 json::to_json(videos.string()) +
                                 R"(,"watcher_state":"idle","current_file":null,"progress_pct":null,"last_uploaded":null,"last_error":null,"autostart_enabled":false})";
  // The second round finds nothing left to clear and must still succeed with the same result.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(call("logout"), ok("null"));
    EXPECT_EQ(credentials->entry(), std::nullopt);
    EXPECT_FALSE(fs::exists(data / "jwt.txt"));
    EXPECT_FALSE(state->jwt.get());
    expect_watching({});
    EXPECT_EQ(status(), ok(signed_out));
  }
  EXPECT_EQ(call("has_jwt"), ok("false"));
}

TEST_F(Commands, SetWatchFolderStartsOneWatcherAndASecondFolderReplacesIt) {
  sign_in();
  const fs::path other = dir / "other";
  fs::create_directories(other);
  // Returning to the first folder at the end shows that a folder watched earlier is started anew,
  // which makes three starts for three calls.
  for (const auto& folder : {videos, other, videos}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(call("set_watch_folder", path_args(folder)), ok("null"));
    EXPECT_EQ(saved().watch_folder, folder.string());
    EXPECT_EQ(shown().watch_folder, folder.string());
    expect_watching({folder.string()});
  }
  EXPECT_EQ(watches.started(), 3u);
}

TEST_F(Commands, AFolderThatWasNotSavedIsNotTakenUp) {
  sign_in();
  ASSERT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));
  expect_watching({videos.string()});
  // Saving writes state.json.tmp first. A folder of that name cannot be opened for writing, which
  // Linux reports as error 21, "Is a directory".
  fs::create_directories(data / "state.json.tmp");  // no save can write its file

  const fs::path other = dir / "other";
  fs::create_directories(other);
  EXPECT_EQ(call("set_watch_folder", path_args(other)), error("Is a directory (os error 21)"));
  // The new folder must not stay in memory after the failed save, or the status would show a
  // folder that a restart would not bring back.
  EXPECT_EQ(state->persisted.get().watch_folder, videos.string());
  EXPECT_EQ(shown().watch_folder, videos.string());
  expect_watching({videos.string()});
  EXPECT_EQ(watches.started(), 1u);  // the old watcher goes on
}

TEST_F(Commands, AnEmptyOrVanishedFolderIsStoredAndWatchedByNone) {
  sign_in();
  const fs::path gone = dir / "gone";
  fs::create_directories(gone);
  fs::remove(gone);
  for (const std::string& folder : {std::string(), gone.string()}) {
    SCOPED_TRACE("\"" + folder + "\"");
    // Puts a running watcher in place first, so that the empty list expected below proves that it
    // was stopped and not merely that none was started.
    ASSERT_EQ(call("set_watch_folder", path_args(videos)), ok("null"));
    expect_watching({videos.string()});
    EXPECT_EQ(call("set_watch_folder", path_args(folder)), ok("null"));
    EXPECT_EQ(saved().watch_folder, folder);
    EXPECT_EQ(shown().watch_folder, folder);
    expect_watching({});
  }
}

TEST_F(Commands, BackendCommandsNeedASession) {
  for (const auto* command : {"get_uploads", "list_vantora_folders", "set_vantora_folder"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, R"({"parentId":"f-2","parentName":"Drafts"})"), error("not_authed"));
  }
  // The session is checked before any request is made, and a refused set_vantora_folder leaves no
  // folder in the status.
  EXPECT_EQ(requests_seen(), Requests{});
  EXPECT_FALSE(shown().vantora_parent_id);
}

TEST_F(Commands, ListsArePassedOnInTheBackendsOrder) {
  sign_in("tok-lists");
  // The ids run downwards, 9 before 3 and f-2 before f-1, so sorting by id would be noticed. The
  // nulls must come through as nulls, not be dropped.
  const std::string uploads =
      R"([{"id":9,"title":"Later","sizeBytes":2048,"vantoraVideoId":"video-9","playLink":"https://play.test.invalid/9","status":"uploaded","createdAt":1700000009000,"completedAt":1700000009500},)"
      R"({"id":3,"title":null,"sizeBytes":null,"vantoraVideoId":null,"playLink":null,"status":"failed","createdAt":1700000003000,"completedAt":null}])";
  const std::string folders =
      R"([{"id":"f-2","name":"Drafts","path":"/Main/Drafts","project_id":"p-1","project_name":"Main"},)"
      R"({"id":"f-1","name":"Записи","path":"/Записи","project_id":"p-0","project_name":"Архив"}])";
  const struct {
    const char* command;
    std::string answer;  // the backend's
    Reply reply;
    const char* target;
  } cases[] = {
      {"get_uploads", rule("GET", "/api/uploads", 200, R"({"uploads":)" + uploads + "}"), ok(uploads),
       "/api/uploads?limit=100"},
      {"get_uploads", rule("GET", "/api/uploads", 200, R"({"uploads":[]})"), ok("[]"), "/api/uploads?limit=100"},
      {"get_uploads", rule("GET", "/api/uploads", 500, "boom"), error("uploads failed: 500 Internal Server Error"),
       "/api/uploads?limit=100"},
      {"list_vantora_folders", rule("GET", "/api/folders", 200, R"({"folders":)" + folders + "}"), ok(folders),
       "/api/folders"},
      {"list_vantora_folders", rule("GET", "/api/folders", 200, R"({"folders":[]})"), ok("[]"), "/api/folders"},
      {"list_vantora_folders", rule("GET", "/api/folders", 401), error("folders failed: 401 Unauthorized"),
       "/api/folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    backend().reset();
    backend().add_rule(c.answer);
    // The reply is the bare list, taken out of the backend's "uploads" or "folders" object. Errors
    // here name the status without the body: the "boom" of the 500 answer does not appear.
    EXPECT_EQ(call(c.command), c.reply);
    const auto sent = backend().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-lists");
  }
}

TEST_F(Commands, SetVantoraFolderTakesTheFolderOnlyOnceTheBackendAccepted) {
  sign_in();
  state->vantora_parent_id.set("folder-1");
  state->vantora_parent_name.set("Recordings");
  // The name comes first here, but the body sent below has parentId first: arguments are found by
  // key and written anew in a fixed order. Quotes, accents and the trailing space must survive the
  // trip.
  const std::string args = R"({"parentName":"Ünïcode \"q\" ","parentId":"f-ü 9"})";

  backend().add_rule(rule("POST", "/api/me/folder", 403, "not yours"));
  EXPECT_EQ(call("set_vantora_folder", args), error("set folder failed: 403 Forbidden"));
  // The earlier values were put straight into the state, so finding them here shows that the
  // refused call did not overwrite them.
  EXPECT_EQ(shown().vantora_parent_id, "folder-1");
  EXPECT_EQ(shown().vantora_parent_name, "Recordings");

  backend().reset();
  EXPECT_EQ(call("set_vantora_folder", args), ok("null"));
  const auto sent = backend().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"parentId":"f-ü 9","parentName":"Ünïcode \"q\" "})");
  EXPECT_EQ(shown().vantora_parent_id, "f-ü 9");
  EXPECT_EQ(shown().vantora_parent_name, "Ünïcode \"q\" ");
}

TEST_F(Commands, SetAutostartSwitchesAndPassesTheFailureTextOn) {
  EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(shown().autostart_enabled);
  EXPECT_EQ(call("set_autostart", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(shown().autostart_enabled);
  const std::string refused = "cannot write /home/ana/.config/autostart/qorv-vantora.desktop: Permission denied";
  autostart.fail_with(refused);
  EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), error(refused));
  // The two is_enabled calls come from the two shown() calls: the status asks the switch itself
  // and does not repeat what was last set. No status is read after the refused enable, so the list
  // ends there.
  EXPECT_EQ(autostart.calls(),
            (std::vector<std::string>{"enable", "is_enabled", "disable", "is_enabled", "enable"}));
  EXPECT_EQ(requests_seen(), Requests{});
}

}  // namespace
}  // namespace qorv_vantora::app
