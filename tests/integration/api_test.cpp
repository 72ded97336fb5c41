// The backend API client against the fake backend: what each operation sends, and how each answer
// status and body turns into a result or a failure text.

#include "engine/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "build_info.hpp"
#include "core/json.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora {
namespace {

using testing::backend;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::test_client;

// Every test starts by resetting the backend, which backend() hands out as one shared object.
// Without that, answer rules and recorded requests of an earlier test would show up in the counts
// and answers checked here.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { backend().reset(); }
  const std::string& base() const { return backend().http_base(); }
  // Built anew for each test, since GoogleTest makes a fresh fixture object per test, so no
  // connection is carried over from the test before. It accepts the test CA, which the HTTPS test
  // relies on.
  http::Client client_ = test_client();
};

// Runs one operation and gives its failure text, or "" on success.
using Op = std::function<std::string(const http::Client&, std::string_view base)>;

// Drops the value of a successful result, so operations that return different records all fit the
// one Op signature and can stand in one table.
template <class R>
std::string outcome(const R& r) {
  return r ? std::string() : r.error().message();
}

// Like outcome, but keeps the whole error instead of its message alone, for tests that also look
// at the cause.
template <class R>
Status status_of(const R& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// One row of the request table: the operation to run, then what the backend must have recorded for
// it.
struct Sent {
  const char* name;
  Op op;
  const char* method;
  const char* target;
  // True when the operation is given the token "tok-1", which must then arrive as "Bearer tok-1".
  // False means the request must carry no authorization header at all.
  bool bearer;
  const char* body;  // nullptr: none
};

TEST_F(ApiTest, EachOperationSendsItsRequest) {
  // The check row shows the escaping of the nonce: in "a b/é" the space becomes %20, the slash
  // %2F, and é its two UTF-8 bytes %C3%A9. In the JSON bodies é-like letters stay as they are and
  // only the quotes are escaped. The upload_init row holds the edge values, a size of zero and a
  // negative mtime.
  const Sent cases[] = {
      {"request_link", [](auto& c, auto b) { return outcome(api::request_link(c, b, "a@b.c", "n-1", {})); },
       "POST", "/api/auth/request-link", false, R"({"email":"a@b.c","nonce":"n-1"})"},
      {"check", [](auto& c, auto b) { return outcome(api::check(c, b, "a b/é", {})); }, "GET",
       "/api/auth/check?nonce=a%20b%2F%C3%A9", false, nullptr},
      {"me", [](auto& c, auto b) { return outcome(api::me(c, b, "tok-1", {})); }, "GET", "/api/me", true,
       nullptr},
      {"set_folder",
       [](auto& c, auto b) { return outcome(api::set_folder(c, b, "tok-1", "f-9", "Ünïcode \"q\"", {})); },
       "POST", "/api/me/folder", true, R"({"parentId":"f-9","parentName":"Ünïcode \"q\""})"},
      {"list_folders", [](auto& c, auto b) { return outcome(api::list_folders(c, b, "tok-1", {})); }, "GET",
       "/api/folders", true, nullptr},
      {"list_uploads", [](auto& c, auto b) { return outcome(api::list_uploads(c, b, "tok-1", {})); }, "GET",
       "/api/uploads?limit=100", true, nullptr},
      {"upload_init",
       [](auto& c, auto b) { return outcome(api::upload_init(c, b, "tok-1", "clip.mov", 0, -5, {})); },
       "POST", "/api/upload/init", true, R"({"filename":"clip.mov","size":0,"mtime":-5})"},
      {"upload_done",
       [](auto& c, auto b) { return outcome(api::upload_done(c, b, "tok-1", "v-1", "Title", {})); }, "POST",
       "/api/upload/done", true, R"({"videoId":"v-1","title":"Title"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so that the request list read below holds this row's request and nothing
    // from the row before.
    backend().reset();
    // No rule is added, so the backend's default answer is used, and it has to parse as the
    // operation's record for the row to pass.
    EXPECT_EQ(c.op(client_, base()), "");
    const auto reqs = backend().requests();
    // Stops the test on a wrong count, as reqs[0] would otherwise be read from a list that may be
    // empty. It also shows that one call makes exactly one request.
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("user-agent"), "qorv-vantora/" + std::string(build_info::kVersion));
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("authorization"),
              c.bearer ? std::optional<std::string>("Bearer tok-1") : std::nullopt);
    // The header names expected on the wire, spelled in the exact case they are sent in. The place
    // where a name is inserted does not matter, because both lists are sorted before they are
    // compared.
    std::vector<std::string> names = {"Host", "User-Agent", "Accept"};
    if (c.bearer) names.insert(names.begin() + 1, "authorization");
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
      names.insert(names.end(), {"content-type", "Content-Length"});
    } else {
      EXPECT_EQ(r.body, "");
    }
    // Nothing else: no cookies, no headers of our own beyond the operation's.
    std::vector<std::string> sent = r.header_names();
    // Comparing the full sorted lists finds an extra or a repeated header, which looking up single
    // headers by name would miss.
    std::sort(sent.begin(), sent.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(sent, names);
  }
}

// No rules are added, so the expected values are the backend's default answers. A change to those
// defaults has to be matched here.
TEST_F(ApiTest, AnswersAreReadIntoRecords) {
  auto me = api::me(client_, base(), "t", {});
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->email, "user@test.invalid");
  EXPECT_EQ(me->vantoraParentId, "folder-1");
  EXPECT_EQ(me->activatedAt, 1700000000000);

  auto folders = api::list_folders(client_, base(), "t", {});
  ASSERT_TRUE(folders);
  // Must hold before the element at index 1 is read below.
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ((*folders)[1].path, "/Main/Drafts");

  auto uploads = api::list_uploads(client_, base(), "t", {});
  ASSERT_TRUE(uploads);
  ASSERT_EQ(uploads->size(), 1u);
  EXPECT_EQ((*uploads)[0].id, 7);
  EXPECT_FALSE((*uploads)[0].playLink);

  // This has to run before upload_done, which needs the video id given out here. The play link is
  // then expected to end in that same id.
  auto init = api::upload_init(client_, base(), "t", "a.mp4", 10, 1, {});
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_THAT(init->endpoint, ::testing::StartsWith(base() + "/files/"));
  auto done = api::upload_done(client_, base(), "t", init->videoId, "A", {});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->playLink, base() + "/play/" + init->videoId);
}

// One row of the status table: the answer the backend is told to give, the operation that receives
// it, and the text that must come out.
struct Branch {
  const char* name;
  const char* rule;  // JSON rule for the operation's path
  Op op;
  std::string want;  // failure text, or "" for success
};

// Makes an Op that runs check and compares the record it returns with the given fields; left-out
// arguments mean the field must be absent. A failure returns its message before any comparison, so
// in rows that expect a failure the status passed in plays no part.
Op check_gives(std::string status, std::optional<std::string> jwt = {},
               std::optional<std::string> email = {}) {
  // Captures by copy, because the returned function outlives this call and its parameters.
  return [=](auto& c, auto b) -> std::string {
    auto r = api::check(c, b, "n", {});
    if (!r) return r.error().message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->jwt, jwt);
    EXPECT_EQ(r->email, email);
    return "";
  };
}

TEST_F(ApiTest, StatusBranches) {
  // The arguments in these helpers are placeholders: the rules pick the answer by path, and this
  // test does not look at what was sent.
  const auto me = [](auto& c, auto b) { return outcome(api::me(c, b, "t", {})); };
  const auto link = [](auto& c, auto b) { return outcome(api::request_link(c, b, "e", "n", {})); };
  const auto folder = [](auto& c, auto b) { return outcome(api::set_folder(c, b, "t", "i", "n", {})); };
  const auto folders = [](auto& c, auto b) { return outcome(api::list_folders(c, b, "t", {})); };
  const auto uploads = [](auto& c, auto b) { return outcome(api::list_uploads(c, b, "t", {})); };
  const auto init = [](auto& c, auto b) { return outcome(api::upload_init(c, b, "t", "f", 1, 1, {})); };
  const auto done = [](auto& c, auto b) { return outcome(api::upload_done(c, b, "t", "v", "T", {})); };
  // Taken from the JSON reader itself with the same body as the "init wrong type" row, so that row
  // checks that the reader's message is passed on unchanged and does not depend on its wording.
  const std::string bad_init_json = json::from_json<api::InitResponse>(R"({"endpoint":1})").error().message();

  // The bodies are chosen to disagree with the status where it matters. The 202 row carries a
  // "ready" record with a jwt, yet must give "pending" without one, so the body is ignored; a 410
  // uses the body when it parses as a record and falls back to "expired" otherwise. In the invalid
  // UTF-8 row the bytes 61 ff 62 become "a", U+FFFD (EF BF BD) and "b"; the literal is split there
  // because "b" would be read as another hex digit. The bad upload id is 2^64-1, more than a
  // signed 64-bit integer holds.
  const Branch cases[] = {
      // check: 202, 404 and 410 are looked at before the success range.
      {"check 202",
       R"({"path":"/api/auth/check","status":202,"body":"{\"status\":\"ready\",\"jwt\":\"x\"}"})",
       check_gives("pending"), ""},
      {"check 404", R"({"path":"/api/auth/check","status":404,"body":"{\"status\":\"ready\"}"})",
       check_gives("not_found"), ""},
      {"check 410 empty", R"({"path":"/api/auth/check","status":410})", check_gives("expired"), ""},
      {"check 410 not json", R"({"path":"/api/auth/check","status":410,"body":"<html>"})",
       check_gives("expired"), ""},
      {"check 410 record",
       R"({"path":"/api/auth/check","status":410,"body":"{\"status\":\"ready\",\"jwt\":\"j\",\"email\":\"e\"}"})",
       check_gives("ready", "j", "e"), ""},
      {"check 200 record",
       R"({"path":"/api/auth/check","status":200,"body":"{\"status\":\"ready\",\"jwt\":\"j\"}"})",
       check_gives("ready", "j"), ""},
      {"check 201 record", R"({"path":"/api/auth/check","status":201,"body":"{\"status\":\"other\"}"})",
       check_gives("other"), ""},
      {"check 200 empty", R"({"path":"/api/auth/check","status":200})", check_gives(""),
       "EOF while parsing a value at line 1 column 0"},
      {"check 200 missing status", R"({"path":"/api/auth/check","status":200,"body":"{}"})", check_gives(""),
       "missing field `status` at line 1 column 2"},
      {"check 500", R"({"path":"/api/auth/check","status":500,"body":"boom"})", check_gives(""),
       "check failed: 500 Internal Server Error boom"},
      {"check 500 invalid utf-8", R"({"path":"/api/auth/check","status":500,"body_hex":"61ff62"})",
       check_gives(""),
       "check failed: 500 Internal Server Error a\xEF\xBF\xBD"
       "b"},
      // me: the body is read only on success.
      {"me 401", R"({"path":"/api/me","status":401,"body":"nope"})", me, "me failed: 401 Unauthorized"},
      {"me 599", R"({"path":"/api/me","status":599})", me, "me failed: 599 <unknown status code>"},
      {"me missing key", R"({"path":"/api/me","status":200,"body":"{\"email\":\"e\",\"status\":\"s\"}"})", me,
       "error decoding response body"},
      {"me body breaks off", R"({"path":"/api/me","status":200,"body":"{\"email\":","break_body":true})", me,
       "error decoding response body"},
      // request-link and set-folder accept any 2xx without reading the body.
      {"link 201 garbage", R"({"path":"/api/auth/request-link","status":201,"body":"%%%"})", link, ""},
      {"link 429", R"({"path":"/api/auth/request-link","status":429,"body":"slow down"})", link,
       "request-link failed: 429 Too Many Requests slow down"},
      {"link 500 body breaks off",
       R"({"path":"/api/auth/request-link","status":500,"body":"partial","break_body":true})", link,
       "request-link failed: 500 Internal Server Error "},
      {"folder 299", R"({"path":"/api/me/folder","status":299,"body":"{{{"})", folder, ""},
      {"folder 403", R"({"path":"/api/me/folder","status":403,"body":"no"})", folder,
       "set folder failed: 403 Forbidden"},
      {"folders 500", R"({"path":"/api/folders","status":500,"body":"x"})", folders,
       "folders failed: 500 Internal Server Error"},
      {"folders null", R"({"path":"/api/folders","status":200,"body":"{\"folders\":null}"})", folders,
       "error decoding response body"},
      {"folders bad element",
       R"({"path":"/api/folders","status":200,"body":"{\"folders\":[{\"id\":\"1\",\"name\":\"n\",\"path\":\"p\",\"project_id\":\"q\"}]}"})",
       folders, "error decoding response body"},
      {"uploads 502", R"({"path":"/api/uploads","status":502})", uploads, "uploads failed: 502 Bad Gateway"},
      {"uploads bad id",
       R"({"path":"/api/uploads","status":200,"body":"{\"uploads\":[{\"id\":18446744073709551615,\"status\":\"s\",\"createdAt\":1}]}"})",
       uploads, "error decoding response body"},
      // upload/init reads the body as text first and passes the JSON reader's message on.
      {"init 400", R"({"path":"/api/upload/init","status":400,"body":"bad size"})", init,
       "upload/init failed: 400 Bad Request bad size"},
      {"init wrong type", R"({"path":"/api/upload/init","status":200,"body":"{\"endpoint\":1}"})", init,
       bad_init_json},
      {"init empty", R"({"path":"/api/upload/init","status":200})", init,
       "EOF while parsing a value at line 1 column 0"},
      {"init extra keys",
       R"({"path":"/api/upload/init","status":200,"body":"{\"endpoint\":\"e\",\"videoId\":\"v\",\"x\":[1]}"})",
       init, ""},
      {"done 500", R"({"path":"/api/upload/done","status":500,"body":"later"})", done,
       "upload/done failed: 500 Internal Server Error later"},
      {"done bad record", R"({"path":"/api/upload/done","status":200,"body":"{}"})", done,
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().reset();
    // Added after the reset, and one per row: several rows use the same path, so a rule left from
    // the row before could answer in its place.
    backend().add_rule(c.rule);
    EXPECT_EQ(c.op(client_, base()), c.want);
  }
}

// An answer's body over the limit is not read, whatever it holds: the operation fails as for a body
// that cannot be read, with the size in the cause and in the log. One at the limit is read.
TEST_F(ApiTest, ABodyOverTheLimitIsNotRead) {
  const uint64_t limit = http::kMaxBodyInMemory;
  // A valid record of exactly `size` bytes, padded in its last text field.
  const auto record = [](std::string_view head, uint64_t size) {
    // The 2 is for the closing quote and brace, so head, padding and ending add up to exactly
    // size. The size must be at least head.size() + 2, or the unsigned subtraction wraps round to
    // a huge count.
    return std::string(head) + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // Both heads stop just inside an open string, which the padding fills and record closes.
  constexpr std::string_view kMe = R"({"status":"active","vantoraParentId":"f","email":")";
  constexpr std::string_view kReady = R"({"status":"ready","jwt":")";
  // Builds a backend rule around the body; to_json turns the body into a quoted and escaped JSON
  // string. With chunked set, the answer declares no length, so the client can notice the excess
  // only while the bytes arrive.
  const auto rule = [](std::string_view path, long status, const std::string& body, bool chunked) {
    return R"({"path":")" + std::string(path) + R"(","status":)" + std::to_string(status) + R"(,"chunked":)" +
           (chunked ? "true" : "false") + R"(,"body":)" + json::to_json(body) + "}";
  };
  // The whole cause when the length is declared up front. The next one, for chunked answers, is
  // just the start of the cause, which is why the check below compares prefixes.
  const std::string declared = "the body's Content-Length, " + std::to_string(limit + 1) +
                               " bytes, is over the limit of " + std::to_string(limit) + " bytes";
  const std::string arrived = "the body passed the limit of " + std::to_string(limit) + " bytes: ";

  // The boundary itself: a body of exactly limit bytes is accepted, and the cases further down use
  // limit + 1, the smallest size that is refused.
  backend().add_rule(rule("/api/me", 200, record(kMe, limit), false));
  auto at_limit = api::me(client_, base(), "t", {});
  ASSERT_TRUE(at_limit) << at_limit.error().message() << ": " << at_limit.error().cause();
  // Shows that the record came through uncut: the email is the padding alone, the limit less the
  // head and the two closing characters.
  EXPECT_EQ(at_limit->email.size(), limit - kMe.size() - 2);

  const auto me = [&] { return status_of(api::me(client_, base(), "t", {})); };
  // The check's nonce rides in the query, and the log names the URL without it.
  constexpr std::string_view kNonce = "3f2b8c1e-9d4a-4b7e-a2c1-0f5e6d7c8b9a";
  // The four rows cross the two ways of noticing the excess, by declared length and on arrival,
  // with the two ways operations read a body. Reading it as a record gives the decoding error,
  // while reading it as text goes on with no text: check then reports the same EOF error as for an
  // empty 200, and request_link ends its message after the status.
  struct Case {
    const char* name;
    std::string path;
    std::string rule;
    std::function<Status()> op;
    std::string message;
    std::string cause;  // its start
  } cases[] = {
      {"bytes, by its length", "/api/me", rule("/api/me", 200, record(kMe, limit + 1), false), me,
       "error decoding response body", declared},
      {"bytes, as it arrives", "/api/me", rule("/api/me", 200, record(kMe, limit + 1), true), me,
       "error decoding response body", arrived},
      {"text, by its length", "/api/auth/check",
       rule("/api/auth/check", 200, record(kReady, limit + 1), false),
       [&] { return status_of(api::check(client_, base(), kNonce, {})); },
       "EOF while parsing a value at line 1 column 0", declared},
      {"text of a failure, as it arrives", "/api/auth/request-link",
       rule("/api/auth/request-link", 500, std::string(limit + 1, 'x'), true),
       [&] { return api::request_link(client_, base(), "e", std::string(kNonce), {}); },
       "request-link failed: 500 Internal Server Error ", arrived},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().reset();
    backend().add_rule(c.rule);
    // Has to exist before the operation runs, since the warning is logged during the call.
    testing::LogCapture logs;
    const Status r = c.op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_THAT(r.error().cause(), ::testing::StartsWith(c.cause));
    const auto lines = logs.lines();
    // Exactly one warning per refused body. The expected line is built from the base and the plain
    // path, so for check it fails if the query is logged as well.
    EXPECT_EQ(std::ranges::count(lines, "qorv_vantora_lib::http warning the answer from " + base() + c.path +
                                            " is not read: " + r.error().cause()),
              1)
        << ::testing::PrintToString(lines);
    // The nonce travels in the query for check and in the request body for request_link, and may
    // appear in no log line in either case. The two me rows do not send it.
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& l) { return l.contains(kNonce); }), 0)
        << ::testing::PrintToString(lines);
  }
}

TEST_F(ApiTest, NoConnectionIsTheSendErrorNamingTheUrl) {
  // Nothing listens on port 1.
  auto r = api::me(client_, "http://127.0.0.1:1", "t", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "error sending request for url (http://127.0.0.1:1/api/me)");
}

TEST_F(ApiTest, AnswerAfterTheTimeLimitIsTheSendError) {
  // The delay of 31 seconds must stay longer than the client's own time limit. Should the answer
  // arrive in time, its empty record would fail as a decoding error instead of the send error
  // expected below.
  backend().add_rule(R"({"path":"/api/me","delay_ms":31000,"status":200,"body":"{}"})");
  auto r = api::me(client_, base(), "t", {});
  ASSERT_FALSE(r);
  // Running out of time must not look like a stop asked for by the caller, as callers can tell the
  // two apart by this flag.
  EXPECT_FALSE(r.error().is_stopped());
  EXPECT_EQ(r.error().message(), "error sending request for url (" + base() + "/api/me)");
}

TEST_F(ApiTest, StopEndsAWaitingOperation) {
  // Far longer than the five seconds allowed below, so a pass means the stop ended the wait and
  // not the answer.
  backend().add_rule(R"({"path":"/api/me","delay_ms":20000,"status":200,"body":"{}"})");
  std::stop_source stop;
  // Written by the stopper thread and read here only after join, so it needs no lock.
  std::chrono::steady_clock::time_point requested;
  std::thread stopper([&] {
    // Waits until the backend has the request, so that the stop meets an operation already waiting
    // for its answer and not one that has yet to send.
    EXPECT_TRUE(backend().await_requests("GET", 1));
    requested = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto r = api::me(client_, base(), "t", stop.get_token());
  // Taken before the join, so the time spent waiting for the thread is not counted.
  const auto returned = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_stopped());
  EXPECT_LT(returned - requested, std::chrono::seconds(5));
}

TEST_F(ApiTest, TokenWithALineBreakIsNeverSent) {
  // If this were sent as it stands, the line break would end the authorization header and start a
  // second one.
  const std::string token = "tok\r\nX-Injected: 1";
  auto r = api::me(client_, base(), token, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "refused to send header \"authorization\": its value holds CR, LF or NUL");
  // The message names the header, but neither it nor the cause may repeat any of the token, since
  // error texts can end up in logs or on screen.
  EXPECT_THAT(r.error().message() + r.error().cause(), ::testing::Not(HasSubstr("tok")));
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(ApiTest, OneClientReusesItsConnection) {
  // Two different operations on client_, then one on a client of its own. The client's port as the
  // backend saw it tells the connections apart: the first two requests must share it and the third
  // must differ.
  ASSERT_TRUE(api::me(client_, base(), "t", {}));
  ASSERT_TRUE(api::list_folders(client_, base(), "t", {}));
  ASSERT_TRUE(api::me(test_client(), base(), "t", {}));
  const auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].port, reqs[1].port);
  EXPECT_NE(reqs[0].port, reqs[2].port);
}

TEST_F(ApiTest, HttpsTrustsOnlyTheGivenRoots) {
  const std::string url = backend().https_base();
  // The carried roots do not hold the test CA, and the system's store is never consulted, even
  // where OpenSSL's environment points at the test CA.
  testing::TempDir dir;
  // The CA goes into a real file because OpenSSL's environment variables name a file and a
  // directory, not the certificate text.
  testing::write_file(dir / "ca.pem", backend().ca_pem());
  setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", dir.path().c_str(), 1);
  auto refused = api::me(api::http(), url, "t", {});
  // Cleared before the first ASSERT, which returns from the test on failure and would otherwise
  // leave the variables set for later tests in the same process.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "error sending request for url (" + url + "/api/me)");

  // The same URL passes with a client that holds the test CA, so the refusal above was about trust
  // and not about a server that cannot be reached.
  auto accepted = api::me(client_, url, "t", {});
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->email, "user@test.invalid");

  // The carried bundle loads as a whole: with the test CA added to it, the same request passes.
  auto config = api::http_config();
  // The newline keeps the two PEM texts apart, whether or not the carried bundle ends with a line
  // break of its own.
  config.roots_pem = std::string(http::kCarriedRoots) + "\n" + backend().ca_pem();
  auto both = api::me(http::Client(config), url, "t", {});
  EXPECT_TRUE(both) << both.error().message();
}

}  // namespace
}  // namespace qorv_vantora
