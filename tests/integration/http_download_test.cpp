// Answers taken by a body sink while they arrive, and the stall limit that replaces the whole-exchange
// limit for such downloads.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "engine/api.hpp"
#include "support/backend/fake_backend.hpp"

namespace qorv_vantora {
namespace {

using testing::backend;
using ::testing::HasSubstr;

// Drives http::Client against the fake backend's /download path to pin down how a body is handed
// over and when a transfer is given up. The fixture clears the backend, then a test adds a rule
// that scripts the answer, sends a request with a config that carries the backend's CA, and checks
// the result next to what the sink's callbacks stored in captured locals. A rule has to be in
// place before the send it should answer. Bodies travel inside the rule's JSON as hex digits,
// which need no escaping.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the shift in 0..15 for bytes above 0x7f, which a signed char would
  // turn into a negative index. A comma, 0x2c, becomes "2c".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { backend().reset(); }
  // The timeout given here limits the whole exchange for a request that sets no stall_limit of its
  // own.
  http::Config config(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    http::Config c = api::http_config();
    c.roots_pem = backend().ca_pem();
    c.timeout = timeout;
    return c;
  }
  std::string url() const { return backend().https_base() + "/download"; }
};

TEST_F(HttpDownloadTest, TheSinkTakesTheBodyInOrderAfterTheHead) {
  std::string body;
  // Running numbers ("0,1,2,...") make the text differ from place to place, so a lost, repeated or
  // swapped piece breaks the comparison. Just over 300,000 bytes at 70,000 a chunk makes five
  // chunks.
  for (int i = 0; body.size() < 300'000; ++i) body += std::to_string(i) + ",";
  backend().add_rule(
      R"({"path":"/download","status":200,"headers":{"x-kind":"numbers"},"chunk_bytes":70000,"body_hex":")" +
      hex(body) + "\"}");
  std::vector<std::string> log;
  std::string received;
  const http::BodySink sink{
      .start = [&](const http::Response& head) -> Status {
        // Noting how much has been received makes the order visible: "start 200 numbers 0" as the
        // single log entry means one call to start, before any byte was written.
        log.push_back("start " + std::to_string(head.status) + " " +
                      std::string(head.header("x-kind").value_or("")) + " " +
                      std::to_string(received.size()));
        return {};
      },
      .write = [&](std::span<const char> bytes) -> Status {
        received.append(bytes.data(), bytes.size());
        return {};
      },
  };
  auto r = http::Client(config()).send({.method = "GET", .url = url(), .sink = sink}, {});
  ASSERT_TRUE(r) << r.error().message() << ": " << r.error().cause();
  EXPECT_EQ(log, std::vector<std::string>{"start 200 numbers 0"});
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 300 kB each.
  EXPECT_TRUE(received == body);
  EXPECT_EQ(r->status, 200);
  // With a sink the bytes go to write alone; the response keeps the status and the completeness
  // flag but no copy of the body.
  EXPECT_TRUE(r->body.empty());
  EXPECT_TRUE(r->body_complete);
}

TEST_F(HttpDownloadTest, TheSinksErrorEndsTheTransfer) {
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "at the start" : "in the body");
    backend().add_rule(R"({"path":"/download","status":200,"body_hex":")" + hex(std::string(500'000, 'b')) +
                       "\"}");
    size_t written = 0;
    const http::BodySink sink{
        .start = [&](const http::Response&) -> Status {
          if (at_start) return fail("not this answer");
          return {};
        },
        .write = [&](std::span<const char> bytes) -> Status {
          written += bytes.size();
          return fail("disk full");
        },
    };
    auto r = http::Client(config()).send({.method = "GET", .url = url(), .sink = sink}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), at_start ? "not this answer" : "disk full");
    // write refuses its first piece, so a client that went on regardless would bring the count up
    // to the full 500,000.
    EXPECT_LT(written, 500'000u);
  }
}

// The limit on a body held in memory leaves alone a sink, which takes the body as it comes, and the
// answer to HEAD, whose Content-Length announces no body.
TEST_F(HttpDownloadTest, TheLimitOnABodyInMemoryIsNotASinksNorHeads) {
  backend().add_rule(R"({"path":"/download","status":200,"endless":true})");
  const uint64_t enough = http::kMaxBodyInMemory + 1024 * 1024;
  uint64_t received = 0;
  // A sink may leave start unset. The error from write is what ends this endless answer, and
  // getting "enough" back shows that the sink ended it and not the limit on bodies in memory,
  // passed by then by more than 1 MiB.
  const http::BodySink sink{.write = [&](std::span<const char> bytes) -> Status {
    received += bytes.size();
    if (received > enough) return fail("enough");
    return {};
  }};
  auto endless = http::Client(config()).send({.method = "GET", .url = url(), .sink = sink}, {});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "enough");
  EXPECT_GT(received, enough);

  // The announced length is 64 times the limit, yet the answer must count as complete with no byte
  // received, and the length must still be readable from the head.
  backend().add_rule(R"({"method":"HEAD","path":"/download","status":200,"headers":{"content-length":")" +
                     std::to_string(http::kMaxBodyInMemory * 64) + "\"}}");
  auto head = http::Client(config()).send({.method = "HEAD", .url = url()}, {});
  ASSERT_TRUE(head) << head.error().message() << ": " << head.error().cause();
  EXPECT_TRUE(head->body_complete) << head->body_cause;
  EXPECT_EQ(head->content_length(), http::kMaxBodyInMemory * 64);
}

TEST_F(HttpDownloadTest, AStallLimitReplacesTheWholeExchangeLimit) {
  // Slower than the whole-exchange limit, but always moving: it completes.
  const std::string body(200'000, 's');
  // Five chunks of 40,000 bytes with 400 ms between them take at least 1.6 s, past the client's
  // one second but far from the 30 s stall limit.
  backend().add_rule(
      R"({"path":"/download","status":200,"chunk_bytes":40000,"chunk_delay_ms":400,"body_hex":")" +
      hex(body) + "\"}");
  std::string received;
  const http::BodySink sink{.write = [&](std::span<const char> bytes) -> Status {
    received.append(bytes.data(), bytes.size());
    return {};
  }};
  const http::Client short_limit(config(std::chrono::seconds(1)));
  auto slow = short_limit.send(
      {.method = "GET", .url = url(), .sink = sink, .stall_limit = std::chrono::seconds(30)}, {});
  ASSERT_TRUE(slow) << slow.error().message() << ": " << slow.error().cause();
  EXPECT_TRUE(slow->body_complete);
  EXPECT_EQ(received.size(), body.size());

  // Nothing moves: it ends, whether or not the head came.
  backend().add_rule(R"({"path":"/download","status":200,"delay_ms":60000})");
  auto silent = short_limit.send({.method = "GET", .url = url(), .stall_limit = std::chrono::seconds(1)}, {});
  ASSERT_FALSE(silent);
  // Code 28 is curl's "operation timed out"; it is looked for in the cause, where the client puts
  // curl's own result.
  EXPECT_THAT(silent.error().cause(), HasSubstr("curl code 28"));
  backend().add_rule(R"({"path":"/download","status":200,"pause_after":1000,"body_hex":")" + hex(body) +
                     "\"}");
  auto stalled =
      short_limit.send({.method = "GET", .url = url(), .stall_limit = std::chrono::seconds(1)}, {});
  // Once the head has arrived, a stall is no error of send: the result holds the 1000 bytes that
  // came and body_complete is false, so a caller has to check that flag before using the body.
  ASSERT_TRUE(stalled) << stalled.error().message();
  EXPECT_FALSE(stalled->body_complete);
  EXPECT_EQ(stalled->body.size(), 1000u);
}

}  // namespace
}  // namespace qorv_vantora
