// The HTTP client on its own against the test backend: the cause it gives when no answer came, the
// header lines it refuses, and request bodies streamed from a source.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/http.hpp"
#include "engine/api.hpp"
#include "support/backend/fake_backend.hpp"

namespace qorv_vantora {
namespace {

using testing::backend;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::test_client;

constexpr uint64_t MiB = 1024 * 1024;

// As the backend is shared, its rules and recorded requests are cleared before each test; the
// tests that loop over cases and count requests per case reset it again themselves.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { backend().reset(); }
  std::string sink() const { return backend().http_base() + "/sink"; }
  http::Client client_ = test_client();
};

// Builds the form in which causes name a libcurl error, for example "curl code 28 (" and libcurl's
// text for a timeout. Asking libcurl for the text keeps the tests independent of its wording.
std::string curl_code(CURLcode code) {
  return "curl code " + std::to_string(static_cast<int>(code)) + " (" + curl_easy_strerror(code) + ")";
}

TEST_F(HttpClientTest, CauseTellsWhyTheSendFailed) {
  // Sixty seconds against the one-second limit set below, so this case always runs out of time.
  backend().add_rule(R"({"path":"/slow","delay_ms":60000,"status":200})");
  auto short_limit = api::http_config();
  short_limit.roots_pem = backend().ca_pem();
  short_limit.timeout = std::chrono::seconds(1);
  // Beyond libcurl's limit on the length of a text option.
  auto huge_agent = api::http_config();
  huge_agent.user_agent.assign(9'000'000, 'a');
  // Each case has its own client, because the time limit, the trusted roots and the user agent
  // belong to the client and not to the request.
  struct Case {
    const char* name;
    http::Client client;
    std::string url;
    CURLcode code;
    const char* also;
  };
  const Case cases[] = {
      {"time limit", http::Client(short_limit), backend().http_base() + "/slow", CURLE_OPERATION_TIMEDOUT,
       ""},
      {"untrusted certificate", api::http(), backend().https_base() + "/api/me",
       CURLE_PEER_FAILED_VERIFICATION, ""},
      // Nothing listens on port 1.
      {"connection refused", client_, "http://127.0.0.1:1/api/me", CURLE_COULDNT_CONNECT,
       "Connection refused (os error 111)"},
      // An option libcurl does not take is named; nothing is sent.
      {"option refused", http::Client(huge_agent), backend().http_base() + "/api/me",
       CURLE_BAD_FUNCTION_ARGUMENT, "setting CURLOPT_USERAGENT: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.client.send({.method = "GET", .url = c.url}, {});
    ASSERT_FALSE(r);
    // The user still reads only the one send failure text.
    EXPECT_EQ(r.error().message(), http::send_error_text(c.url));
    // Only a part of the cause is compared, so text around the code is allowed.
    EXPECT_THAT(r.error().cause(), HasSubstr(curl_code(c.code)));
    EXPECT_THAT(r.error().cause(), HasSubstr(c.also));
  }
  // The backend is not reset between the cases, so this counts over all of them: the other three
  // fail before a request reaches it.
  EXPECT_EQ(backend().requests().size(), 1u) << "only the one that ran out of time";
}

TEST_F(HttpClientTest, HeaderLineWithCrLfOrNulIsRefusedBeforeAnythingIsSent) {
  const std::string in_value = "refused to send header \"X-Token\": its value holds CR, LF or NUL";
  // The cases cover CR and LF together, each alone, and NUL. The NUL case gives its length, 17,
  // because a plain literal would end at the NUL: 15 characters up to "secret", then the NUL and
  // the "X". In the last case the break lies in the name, so the message does not quote the name
  // either.
  const std::pair<std::string, std::string> cases[] = {
      {"X-Token: secret\r\nX-Injected: 1", in_value},
      {"X-Token: secret\nX-Injected: 1", in_value},
      {"X-Token: secret\r", in_value},
      {std::string("X-Token: secret\0X", 17), in_value},
      {"X-Token\r\nX-Injected: secret", "refused to send a header whose name holds CR, LF or NUL"},
  };
  for (const auto& [line, want] : cases) {
    SCOPED_TRACE(line);
    // The bad line follows a valid one, so this also shows that the whole request is refused and
    // not just the line left out.
    auto r = client_.send({.method = "GET", .url = sink(), .headers = {"Accept-Language: en", line}}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
    EXPECT_THAT(r.error().message() + r.error().cause(), Not(HasSubstr("secret")));
  }
  EXPECT_TRUE(backend().requests().empty());
}

// A body source over bytes in memory that checks it is never asked for more than the body holds.
http::BodySource source_over(const std::string& bytes) {
  // Holds bytes by reference, so the string must outlive the source. The position lives in the
  // function and is never set back, so it gives the body once; after the end it returns 0.
  return {.length = bytes.size(),
          .read = [&bytes, at = size_t{0}](std::span<char> into) mutable -> Result<size_t> {
            EXPECT_LE(at + into.size(), bytes.size());
            const size_t n = std::min(into.size(), bytes.size() - at);
            std::copy_n(bytes.data() + at, n, into.data());
            at += n;
            return n;
          }};
}

TEST_F(HttpClientTest, LargeBodiesGoOutAtOnceWithTheirLength) {
  // 3,145,733 bytes: large enough to need several reads and to make libcurl ask for an interim
  // answer if left to itself, with 5 extra so that the last piece is not a round size.
  const std::string bytes(3 * MiB + 5, 'b');
  struct Case {
    const char* name;
    http::Request request;
    std::vector<std::string> names;  // sorted
  };
  const Case cases[] = {
      {"streamed",
       {.method = "PATCH",
        .url = sink(),
        .headers = {"Content-Type: application/x"},
        .body = source_over(bytes)},
       {"Accept", "Content-Length", "Content-Type", "Host", "User-Agent"}},
      {"from memory",
       {.method = "POST", .url = sink(), .body = std::string_view(bytes)},
       {"Accept", "Content-Length", "Host", "User-Agent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().reset();
    backend().add_rule(R"({"path":"/sink","status":204})");
    auto r = client_.send(c.request, {});
    ASSERT_TRUE(r) << r.error().message() << " " << r.error().cause();
    EXPECT_EQ(r->status, 204);
    const auto reqs = backend().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.request.method);
    EXPECT_EQ(reqs[0].bodyLength, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(reqs[0].header("content-length"), std::to_string(bytes.size()));
    // No "Expect: 100-continue": the body follows its headers without waiting for an interim answer.
    auto names = reqs[0].header_names();
    std::sort(names.begin(), names.end());
    // Compared in order, which is why the expected names must be listed sorted.
    EXPECT_THAT(names, ElementsAreArray(c.names));
  }
}

TEST_F(HttpClientTest, SourceThatFailsEndsOrMeetsAStopAbortsTheTransfer) {
  const std::string url = backend().http_base() + "/sink";
  using Read = std::function<Result<size_t>(std::span<char> into, std::stop_source & stop)>;
  struct Case {
    const char* name;
    Read read;  // called once the first MiB has gone out
    // Compared as a whole error and not by message alone.
    Error want;
  };
  // A read error must come back as the source gave it. The stop case reports a successful read, so
  // it is the stop that has to end the transfer. Ending early returns 0 after 1 MiB of the
  // promised 8 MiB, which becomes the general send error.
  const Case cases[] = {
      {"read error", [](auto, auto&) -> Result<size_t> { return fail("Input/output error (os error 5)"); },
       Error("Input/output error (os error 5)")},
      {"stop between reads",
       [](auto into, auto& stop) -> Result<size_t> {
         stop.request_stop();
         return into.size();
       },
       Error::stopped()},
      {"ends early", [](auto, auto&) -> Result<size_t> { return 0; }, Error(http::send_error_text(url))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().reset();
    backend().add_rule(R"({"path":"/sink","status":204})");
    std::stop_source stop;
    uint64_t given = 0;
    http::BodySource body{.length = 8 * MiB, .read = [&](std::span<char> into) -> Result<size_t> {
                            // The first MiB is given normally, cut by the min below so that given
                            // lands exactly on it; after that the case decides. The buffer is left
                            // unfilled, as the content does not matter here.
                            if (given >= MiB) return c.read(into, stop);
                            const size_t n = std::min<size_t>(into.size(), MiB - given);
                            given += n;
                            return n;
                          }};
    auto r = client_.send({.method = "PATCH", .url = url, .body = std::move(body)}, stop.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    // The server never received the whole body.
    for (const auto& req : backend().requests()) EXPECT_FALSE(req.bodyLength);
  }
}

}  // namespace
}  // namespace qorv_vantora
