// The resumable uploader against a real tus 1.0.0 server (and, where a case needs an answer that
// server would not give, against rules of the fake backend in front of it).

#include "engine/uploader.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "build_info.hpp"
#include "core/unique_fd.hpp"
#include "engine/api.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora {
namespace {

using testing::backend;
using ::testing::ElementsAreArray;
using ::testing::Pair;
using testing::test_client;

// Checks uploader::tus_upload by its traffic: the requests the backend records, the progress
// reported, the bytes the store ends up with and the error text. Most tests write a patterned
// file, create an upload for it through api::upload_init, run the uploader and reduce the recorded
// requests to offset and length pairs. The uploader first asks for the offset with HEAD, then
// sends PATCH requests of up to one chunk from there. Resetting the backend drops rules and
// recorded requests but keeps stored uploads, so tests reset after creating an upload to count the
// uploader's own requests.
constexpr uint64_t MiB = 1024 * 1024;
// The expected lists below rely on this being 10 MiB: 25 MiB splits into two whole chunks and 5
// MiB, and the literal offset 10485760 is one chunk. Another chunk size means working those out
// again.
constexpr uint64_t kChunk = uploader::kChunkSize;

// A xorshift generator seeded from the size, so calling it again with the same size gives the same
// bytes for the expected hash. Since the size is mixed into the seed, a shorter pattern is not a
// prefix of a longer one.
std::string pattern(uint64_t size) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ size;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

struct Patch {
  uint64_t offset;
  uint64_t length;
  friend bool operator==(const Patch&, const Patch&) = default;
  // Lets GoogleTest print the offsets and lengths when two lists differ.
  friend std::ostream& operator<<(std::ostream& os, const Patch& p) {
    return os << "{" << p.offset << ", " << p.length << "}";
  }
};

std::vector<Patch> patches(const std::vector<testing::RecordedRequest>& reqs) {
  std::vector<Patch> out;
  for (const auto& r : reqs) {
    // A PATCH without an Upload-Offset header makes stoull throw and so fails the test, while one
    // without a length gets a huge value that matches no expected entry.
    if (r.method == "PATCH")
      out.push_back({std::stoull(r.header("upload-offset").value_or("")),
                     static_cast<uint64_t>(r.bodyLength.value_or(-1))});
  }
  return out;
}

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override { backend().reset(); }

  // Writes a file of `size` bytes and opens an upload for it through the backend.
  std::string open_upload(const std::string& name, uint64_t size, const std::string& base) {
    testing::write_file(dir_ / name, pattern(size));
    auto init = api::upload_init(client_, base, "t", name, size, 1, {});
    // ASSERT_TRUE needs a function returning void, so a failed creation is recorded here and the
    // caller goes on with an empty endpoint.
    EXPECT_TRUE(init) << init.error().message();
    return init ? init->endpoint : "";
  }

  // The total is passed apart from the file, which lets tests announce more or fewer bytes than
  // the file holds. Progress is appended to progress_ on each call, so a test that checks several
  // uploads clears it in between.
  Status upload(const std::string& endpoint, const std::string& name, uint64_t total,
                std::stop_token stop = {}) {
    return uploader::tus_upload(
        client_, endpoint, dir_ / name, total,
        [this](uint64_t o, uint64_t t) { progress_.emplace_back(o, t); }, std::move(stop));
  }

  // The id is what follows the last slash: ".../files/ab12" gives "ab12".
  static std::string id_of(const std::string& endpoint) { return endpoint.substr(endpoint.rfind('/') + 1); }

  testing::TempDir dir_;
  http::Client client_ = test_client();
  std::vector<std::pair<uint64_t, uint64_t>> progress_;
};

// Sorts a copy, because the recorded order is still needed to check the sequence of the tus
// headers.
std::vector<std::string> sorted_names(const testing::RecordedRequest& r) {
  auto names = r.header_names();
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UploaderTest, SendsTheFileInChunks) {
  struct Case {
    uint64_t size;
    bool https;
    std::vector<Patch> want;
  };
  // Sizes around the chunk border: an empty file needs no PATCH, exactly one chunk is not followed
  // by an empty PATCH, and one byte more costs a second PATCH of length 1.
  const Case cases[] = {
      {0, false, {}},
      {1, false, {{0, 1}}},
      {kChunk, false, {{0, kChunk}}},
      {kChunk + 1, false, {{0, kChunk}, {kChunk, 1}}},
      {kChunk + 1, true, {{0, kChunk}, {kChunk, 1}}},
      {25 * MiB, true, {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, 5 * MiB}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.https ? " https" : " http"));
    // The size of one chunk plus a byte runs over both http and https. The extra "s" keeps the
    // names apart, since the backend hands out the existing upload when the same file is opened
    // again, and that one would already be complete.
    const std::string name = "f" + std::to_string(c.size) + (c.https ? "s" : "") + ".mp4";
    const std::string endpoint =
        open_upload(name, c.size, c.https ? backend().https_base() : backend().http_base());
    // Drops the request that created the upload, leaving one HEAD plus the PATCH requests to
    // count.
    backend().reset();
    progress_.clear();

    auto r = upload(endpoint, name, c.size);
    ASSERT_TRUE(r) << r.error().message();

    const auto reqs = backend().requests();
    ASSERT_EQ(reqs.size(), 1 + c.want.size());
    EXPECT_EQ(reqs[0].method, "HEAD");
    EXPECT_EQ(reqs[0].header("tus-resumable"), "1.0.0");
    EXPECT_EQ(patches(reqs), c.want);
    std::vector<std::pair<uint64_t, uint64_t>> want_progress;
    // Progress is due once per accepted PATCH and carries the offset reached: 10, 20 and 25 MiB
    // for the largest file, nothing for the empty one.
    for (const auto& p : c.want) want_progress.emplace_back(p.offset + p.length, c.size);
    EXPECT_EQ(progress_, want_progress);
    for (const auto& req : reqs) {
      EXPECT_EQ(req.port, reqs[0].port) << "one connection for the whole upload";
      EXPECT_EQ(req.target, reqs[0].target);
      EXPECT_EQ(req.header("user-agent"), build_info::kUserAgent);
      // The client's own headers and the protocol's, nothing else: no token, no creation headers,
      // no "Expect" that would hold a body back.
      if (req.method == "HEAD") {
        EXPECT_THAT(sorted_names(req), ElementsAreArray({"Accept", "Host", "Tus-Resumable", "User-Agent"}));
        continue;
      }
      EXPECT_THAT(sorted_names(req), ElementsAreArray({"Accept", "Content-Length", "Content-Type", "Host",
                                                       "Tus-Resumable", "Upload-Offset", "User-Agent"}));
      // The three tus headers in this order.
      std::vector<std::string> tus_headers;
      for (const auto& n : req.header_names()) {
        if (n == "Tus-Resumable" || n == "Upload-Offset" || n == "Content-Type") tus_headers.push_back(n);
      }
      EXPECT_THAT(tus_headers, ElementsAreArray({"Tus-Resumable", "Upload-Offset", "Content-Type"}));
      EXPECT_EQ(req.header("content-type"), "application/offset+octet-stream");
    }
    const auto stored = backend().upload(id_of(endpoint));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->offset, c.size);
    EXPECT_EQ(stored->sha256, testing::sha256_hex(pattern(c.size)));
  }
}

TEST_F(UploaderTest, ResumesFromTheServersOffsetAfterADroppedConnection) {
  const uint64_t size = 25 * MiB + 7;
  const uint64_t kept = 3 * MiB + 5;  // bytes of the second PATCH that reach the store
  const std::string endpoint = open_upload("resume.mp4", size, backend().http_base());
  // The skip lets the first PATCH through to the real server; the second loses its connection
  // after 3 MiB + 5 bytes.
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","skip":1,"drop_after":)" + std::to_string(kept) +
                     "}");

  auto first = upload(endpoint, "resume.mp4", size);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "error sending request for url (" + endpoint + ")");
  // Progress counts completed PATCH requests, so it stays at 10 MiB although the store already
  // holds 13 MiB + 5 bytes.
  EXPECT_THAT(progress_, ElementsAreArray({Pair(kChunk, size)}));
  EXPECT_EQ(backend().upload(id_of(endpoint))->offset, kChunk + kept);

  // A later attempt opens the upload again; the backend hands out the same one.
  auto again = api::upload_init(client_, backend().http_base(), "t", "resume.mp4", size, 1, {});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->endpoint, endpoint);
  // Clears the recorded requests of the first attempt; the partial upload stays in the store and
  // is what the second attempt continues.
  backend().reset();
  progress_.clear();
  auto second = upload(endpoint, "resume.mp4", size);
  ASSERT_TRUE(second) << second.error().message();
  // Chunks are counted from the resumed offset and not aligned to multiples of the chunk size:
  // from 13 MiB + 5 one full chunk reaches 23 MiB + 5, and the last PATCH carries the remaining 2
  // MiB + 2 bytes.
  const uint64_t from = kChunk + kept;
  EXPECT_EQ(patches(backend().requests()),
            (std::vector<Patch>{{from, kChunk}, {from + kChunk, size - from - kChunk}}));
  EXPECT_THAT(progress_, ElementsAreArray({Pair(from + kChunk, size), Pair(size, size)}));
  const auto stored = backend().upload(id_of(endpoint));
  EXPECT_EQ(stored->offset, size);
  EXPECT_EQ(stored->sha256, testing::sha256_hex(pattern(size)));
}

TEST_F(UploaderTest, HeadStatusOutsideSuccess) {
  const std::string endpoint = open_upload("head.mp4", 100, backend().http_base());
  // 403, 404 and 410 are reported as an expired session, other failures with their status line. A
  // redirect is not followed but counts as a failure too.
  const std::pair<int, std::string> cases[] = {
      {403, "upload session expired"},    {404, "upload session expired"},
      {410, "upload session expired"},    {405, "HEAD failed: 405 Method Not Allowed"},
      {409, "HEAD failed: 409 Conflict"}, {500, "HEAD failed: 500 Internal Server Error"},
      {302, "HEAD failed: 302 Found"},
  };
  for (const auto& [status, want] : cases) {
    SCOPED_TRACE(status);
    backend().reset();
    backend().add_rule(R"({"method":"HEAD","path":"/files/*","status":)" + std::to_string(status) + "}");
    auto r = upload(endpoint, "head.mp4", 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
    EXPECT_TRUE(patches(backend().requests()).empty());
  }
  // The real server's answer for an upload it does not know.
  auto gone = upload(backend().http_base() + "/files/0123456789abcdef", "head.mp4", 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "upload session expired");
}

TEST_F(UploaderTest, OffsetFromTheHeadAnswer) {
  const uint64_t size = 25 * MiB;
  // One file serves all cases, as the uploader just reads it.
  testing::write_file(dir_ / "o.mp4", pattern(size));
  struct Case {
    const char* headers;  // JSON object of the HEAD answer's headers
    std::vector<Patch> want;
  };
  const std::vector<Patch> from_zero = {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, 5 * MiB}};
  // A missing, empty, negative, partly numeric or too large value (2^64 is one past the range)
  // counts as offset 0, while "+12" is read as 12. An offset at or beyond the size means there is
  // nothing left to send, and the call succeeds without a PATCH.
  const Case cases[] = {
      {"{}", from_zero},
      {R"({"Upload-Offset":""})", from_zero},
      {R"({"Upload-Offset":"-5"})", from_zero},
      {R"({"Upload-Offset":"12a"})", from_zero},
      {R"({"Upload-Offset":"18446744073709551616"})", from_zero},
      {R"({"Upload-Offset":"+12"})", {{12, kChunk}, {12 + kChunk, kChunk}, {12 + 2 * kChunk, 5 * MiB - 12}}},
      {R"({"Upload-Offset":"10485760"})", {{kChunk, kChunk}, {2 * kChunk, 5 * MiB}}},
      {R"({"Upload-Offset":"26214400"})", {}},
      {R"({"Upload-Offset":"99999999999"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    backend().reset();
    // No upload named x was created, so the rules have to answer everything: one HEAD and up to
    // five PATCH requests, of which a case needs three at most.
    backend().add_rule(std::string(R"([{"method":"HEAD","path":"/files/x","status":200,"headers":)") +
                       c.headers + R"(},{"method":"PATCH","path":"/files/x","status":204,"times":5}])");
    auto r = uploader::tus_upload(client_, backend().http_base() + "/files/x", dir_ / "o.mp4", size, {}, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(patches(backend().requests()), c.want);
  }
}

TEST_F(UploaderTest, PatchRefused) {
  // The real server refuses a PATCH whose offset is not its own.
  const std::string endpoint = open_upload("conflict.mp4", 100, backend().http_base());
  // The store is still at offset 0, so claiming 5 here makes the uploader send a PATCH that the
  // server rejects. The answer's body is appended to the error as it came, newline included.
  backend().add_rule(R"({"method":"HEAD","path":"/files/*","status":200,"headers":{"Upload-Offset":"5"}})");
  auto real = upload(endpoint, "conflict.mp4", 100);
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().message(), "PATCH failed: 409 Conflict Upload-Offset conflict\n");

  // An answer body that cannot be read counts as empty.
  backend().add_rule(R"({"method":"PATCH","path":"/files/*","status":409,"body":"x","break_body":true})");
  auto broken = upload(endpoint, "conflict.mp4", 100);
  ASSERT_FALSE(broken);
  // The space that separates status and body stays even when the body is empty.
  EXPECT_EQ(broken.error().message(), "PATCH failed: 409 Conflict ");
  // A refused PATCH reports no progress, not even the offset the upload started from.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(UploaderTest, FileShorterThanTheTotalEndsWithUnexpectedEof) {
  struct Case {
    uint64_t had;  // bytes the file holds when it is sent
    std::vector<Patch> accepted;
  };
  const uint64_t total = 15 * MiB;
  const Case cases[] = {
      // The second PATCH is broken off after the file's last byte, never completed.
      {12 * MiB, {{0, kChunk}}},
      // The second chunk has no byte at all: no PATCH for it.
      {kChunk, {{0, kChunk}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.had);
    const std::string name = "shrunk" + std::to_string(c.had) + ".mp4";
    const std::string endpoint = open_upload(name, total, backend().http_base());
    // These bytes differ from the ones open_upload wrote, not just in length, so the hash at the
    // end has to be taken from them.
    const std::string bytes = pattern(c.had);
    testing::write_file(dir_ / name, bytes);  // shrank after it was measured
    backend().reset();
    progress_.clear();

    auto r = upload(endpoint, name, total);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unexpected EOF");
    std::vector<std::pair<uint64_t, uint64_t>> want_progress;
    for (const auto& p : c.accepted) want_progress.emplace_back(p.offset + p.length, total);
    EXPECT_EQ(progress_, want_progress);
    // Past the accepted chunks at most one more PATCH, broken off mid-body and announced with its
    // whole length; none where the file had no byte left for it.
    const uint64_t accepted_end =
        c.accepted.empty() ? 0 : c.accepted.back().offset + c.accepted.back().length;
    const auto sent = patches(backend().requests());
    // With 12 MiB the second PATCH announces 5 MiB but has 2 MiB to give, and the test accepts it
    // whether or not the backend recorded it. In the other cases the file ends where the accepted
    // chunks end, so the count must match exactly. Both bounds are asserted because the next check
    // takes that many elements from the list.
    ASSERT_LE(sent.size(), c.accepted.size() + (c.had > accepted_end ? 1 : 0));
    ASSERT_GE(sent.size(), c.accepted.size());
    EXPECT_EQ(std::vector<Patch>(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(c.accepted.size())),
              c.accepted);
    if (sent.size() > c.accepted.size()) {
      EXPECT_EQ(sent.back(), (Patch{accepted_end, total - accepted_end}));
    }
    // The server holds the file's own bytes and nothing beyond them.
    const auto stored = backend().upload(id_of(endpoint));
    ASSERT_TRUE(stored);
    // How much of the broken PATCH was stored depends on timing; for the 12 MiB file anything from
    // 10 to 12 MiB is right.
    EXPECT_GE(stored->offset, accepted_end);
    ASSERT_LE(stored->offset, c.had);
    EXPECT_EQ(stored->sha256, testing::sha256_hex(std::string_view(bytes).substr(0, stored->offset)));
  }
}

TEST_F(UploaderTest, FileLongerThanTheTotalIsSentUpToTheTotal) {
  const uint64_t total = 11 * MiB;
  const std::string endpoint = open_upload("grown.mp4", total, backend().http_base());
  // The second chunk has to stop after 1 MiB although ten more bytes follow in the file.
  testing::write_file(dir_ / "grown.mp4", pattern(total) + "more bytes");
  ASSERT_TRUE(upload(endpoint, "grown.mp4", total));
  const auto stored = backend().upload(id_of(endpoint));
  EXPECT_EQ(stored->offset, total);
  EXPECT_EQ(stored->sha256, testing::sha256_hex(pattern(total)));
}

TEST_F(UploaderTest, FailuresBeforeAnyByteIsSent) {
  const std::string endpoint = open_upload("present.mp4", 10, backend().http_base());
  struct Case {
    std::string endpoint, file, want;
  };
  // Text that is no URL, a scheme other than HTTP and a port where nothing is expected to listen
  // all end in the same message, which repeats the endpoint as given. The missing file is reported
  // with the system's error instead.
  const Case cases[] = {
      {endpoint, "missing.mp4", "No such file or directory (os error 2)"},
      {"not a url", "present.mp4", "error sending request for url (not a url)"},
      {"file:///etc/hostname", "present.mp4", "error sending request for url (file:///etc/hostname)"},
      {"http://127.0.0.1:1/files/x", "present.mp4",
       "error sending request for url (http://127.0.0.1:1/files/x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.file);
    auto r = upload(c.endpoint, c.file, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE(progress_.empty());
}

TEST_F(UploaderTest, FileThatIsNotARegularFileOrFolderIsRefusedAtOnce) {
  // One answer for each of the three cases, so that the calls get past HEAD and it is the file
  // that makes them fail.
  backend().add_rule(
      R"({"method":"HEAD","path":"/files/x","status":200,"headers":{"Upload-Offset":"0"},"times":3})");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp4").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder.mp4");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_ / "pipe.mp4", "Illegal seek (os error 29)"},  // no writer ever opens it
      {"/dev/null", "Illegal seek (os error 29)"},
      {dir_ / "folder.mp4", "Is a directory (os error 21)"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs on its
    // own thread, where the wait below can give up on it.
    auto call = std::async(std::launch::async, [&, file = path] {
      return uploader::tus_upload(client_, backend().http_base() + "/files/x", file, 10, {}, {});
    });
    // The future's destructor waits for the task, so a stuck call would hang the whole test.
    // Opening the write end releases a blocked reader, and O_NONBLOCK makes that open fail at once
    // if no reader is there.
    if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let a call stuck opening the FIFO go, so that the test ends.
      UniqueFd writer(::open((dir_ / "pipe.mp4").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ADD_FAILURE() << "the call did not return";
      call.wait();
      continue;
    }
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
  }
  EXPECT_TRUE(patches(backend().requests()).empty());
}

TEST_F(UploaderTest, StopFromAnotherThreadEndsTheCallAtOnce) {
  // Three chunks leave a third PATCH to be sent after the second is stopped, which gives the final
  // count of two its meaning. The case stopped during HEAD stores nothing, so the next one can use
  // the same upload from offset 0.
  const std::string endpoint = open_upload("stop.mp4", 3 * kChunk, backend().http_base());
  struct Case {
    const char* rule;
    const char* waits_in;  // the request the stop comes during
    size_t seen;           // once that many of them reached the backend
  };
  const Case cases[] = {
      {R"({"method":"HEAD","path":"/files/*","delay_ms":60000,"status":200})", "HEAD", 1},
      // The second PATCH hangs: the server reads nothing, so the client is stuck sending its body.
      {R"({"method":"PATCH","path":"/files/*","skip":1,"delay_ms":60000,"status":204})", "PATCH", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    backend().reset();
    backend().add_rule(c.rule);
    std::stop_source stop;
    std::chrono::steady_clock::time_point requested;
    // Waiting until the backend has seen the request makes the stop arrive while the call is busy
    // with it, not before it started.
    std::thread stopper([&] {
      EXPECT_TRUE(backend().await_requests(c.waits_in, c.seen));
      requested = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    auto r = upload(endpoint, "stop.mp4", 3 * kChunk, stop.get_token());
    // Taken before the join, so that waiting for the other thread does not count as time the call
    // needed.
    const auto returned = std::chrono::steady_clock::now();
    // The join comes before the first ASSERT, because leaving the scope with a joinable thread
    // would terminate the program. It also makes reading `requested`, which the other thread
    // wrote, free of a race.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_stopped());
    // The scripted delay is 60 s, so returning within five shows that the stop ended the call and
    // not the answer.
    EXPECT_LT(returned - requested, std::chrono::seconds(5));
  }
  // Nothing more was sent after the stop.
  EXPECT_EQ(patches(backend().requests()).size(), 2u);
}

}  // namespace
}  // namespace qorv_vantora
