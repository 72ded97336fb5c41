#pragma once
// Starts tests/support/backend/server.mjs (a fake backend in front of a real tus server, over HTTP
// and HTTPS on 127.0.0.1) as a child process, talks to its control endpoints, and ends it by PID.
// Needs `npm ci` in tests/support (scripts/test.sh runs it).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace qorv_vantora::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::vector<std::string> headers;  // name, value, name, value, ... in the order sent
  int64_t port = 0;                  // the client's port: the same port is the same connection
  std::string scheme;
  std::optional<std::string> body;    // /api requests
  std::optional<int64_t> bodyLength;  // uploads

  // The value of the first header of that name (case-insensitive), if sent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct StoredUpload {
  uint64_t size = 0;
  uint64_t offset = 0;
  std::string sha256;
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  const std::string& http_base() const { return http_; }
  const std::string& https_base() const { return https_; }
  const std::string& ca_pem() const { return ca_pem_; }

  // Forgets the rules and the recorded requests.
  void reset();
  // Adds a rule (a JSON object or array; see server.mjs).
  void add_rule(std::string_view json);
  std::vector<RecordedRequest> requests();
  // Waits until at least `count` requests with `method` have been recorded (their headers arrived);
  // false when `limit` passed first.
  bool await_requests(std::string_view method, size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::optional<StoredUpload> upload(std::string_view id);

 private:
  void stop();
  http::Response control(std::string method, std::string_view path,
                         std::optional<std::string_view> body = {});
  std::string control_ok(std::string method, std::string_view path,
                         std::optional<std::string_view> body = {});

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string http_, https_, ca_pem_;
  http::Client control_;
};

// The one backend of this test process, started on first use.
FakeBackend& backend();

// The production client settings, trusting the test CA instead of the carried roots.
http::Client test_client();

// SHA-256 of bytes, lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace qorv_vantora::testing
