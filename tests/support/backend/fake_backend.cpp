/*
 * Runs the Node script QV_BACKEND_SCRIPT as a child process and controls it over HTTP. The
 * constructor spawns it with pipes on its standard input and output, waits for a JSON start line
 * holding its base addresses and the path of its CA file, then reads that file. Later calls send
 * their requests through control(), which throws when no response arrives; control_ok() also
 * throws on a status of 300 or more. backend() holds the shared instance, and test_client() takes
 * the CA from it.
 */
#include "support/backend/fake_backend.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/file_io.hpp"
#include "core/json.hpp"
#include "engine/api.hpp"

extern char** environ;

namespace qorv_vantora::testing {
namespace {

// ca is the path of a PEM file, not its content.
struct StartInfo {
  std::string http, https, ca;
};

}  // namespace
}  // namespace qorv_vantora::testing

QV_JSON_RECORD(qorv_vantora::testing::StartInfo, field("http", &R::http), field("https", &R::https),
               field("ca", &R::ca));
QV_JSON_RECORD(qorv_vantora::testing::RecordedRequest, field("method", &R::method),
               field("target", &R::target), field("path", &R::path), field("headers", &R::headers),
               field("port", &R::port), field("scheme", &R::scheme), field("body", &R::body),
               field("bodyLength", &R::bodyLength));
QV_JSON_RECORD(qorv_vantora::testing::StoredUpload, field("size", &R::size), field("offset", &R::offset),
               field("sha256", &R::sha256));

namespace qorv_vantora::testing {
namespace {

http::Config control_config() {
  http::Config c;
  c.user_agent = "qv-test-control";
  c.timeout = std::chrono::seconds(20);
  return c;
}

// Reads one line from fd, waiting at most until the deadline.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) throw std::runtime_error("test backend did not start in time");
    pollfd p{fd, POLLIN, 0};
    // A timeout and a signal both come back here and go round to recompute the time left.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c = 0;
    // One byte at a time, so that whatever follows the newline stays in the pipe for the next
    // call. A result of 0 means the child's end is closed.
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) throw std::runtime_error("test backend exited before it was ready");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Names sit at even indexes with their values after them; i + 1 < size() skips a name left
  // without a value.
  for (size_t i = 0; i + 1 < headers.size(); i += 2) {
    // The sizes are compared first because strncasecmp() looks at name.size() characters only:
    // "Content" would otherwise match "Content-Type".
    if (headers[i].size() == name.size() && strncasecmp(headers[i].data(), name.data(), name.size()) == 0)
      return headers[i + 1];
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < headers.size(); i += 2) out.push_back(headers[i]);
  return out;
}

FakeBackend::FakeBackend() : control_(control_config()) {
  int in[2], out[2];
  // With O_CLOEXEC the child keeps just the copies made by dup2 on 0 and 1. If it inherited in[1],
  // it would hold its own input open and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"node", QV_BACKEND_SCRIPT, nullptr};
  const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
  // The closes that follow drop the child's ends from this process. With out[1] still open here,
  // read_line() would not see end of file when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start node");
  }
  // The child ends when this end closes, also when this process dies without cleaning up.
  stdin_fd_ = in[1];
  std::string line;
  try {
    // Certificates are made at start; allow for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do line = read_line(out[0], deadline);
    while (!line.starts_with('{'));
  } catch (...) {
    ::close(out[0]);
    // The destructor doesn't run for a constructor that throws, so the child has to be ended here.
    stop();
    throw;
  }
  ::close(out[0]);
  auto info = json::from_json<StartInfo>(line);
  if (!info) throw std::runtime_error("bad start line from test backend: " + line);
  http_ = info->http;
  https_ = info->https;
  auto pem = file_io::read_whole_file(info->ca);
  if (!pem) throw std::runtime_error("cannot read test CA: " + pem.error().message());
  ca_pem_ = *pem;
}

FakeBackend::~FakeBackend() {
  stop();
}

void FakeBackend::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 500 checks 10 ms apart give the child about 5 s to end after SIGTERM. In the last
    // round, i == 499, it is killed and reaped with a blocking wait. A non-zero waitpid() result
    // ends the loop early.
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 499) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// Hands back a response of whatever status, which upload() needs for its 404. An empty body still
// counts as a body and sets the content type; only nullopt sends none.
http::Response FakeBackend::control(std::string method, std::string_view path,
                                    std::optional<std::string_view> body) {
  http::Request req{.method = std::move(method), .url = http_ + std::string(path)};
  if (body) {
    req.headers.emplace_back("Content-Type: application/json");
    req.body = *body;
  }
  auto r = control_.send(req, std::stop_token{});
  if (!r) throw std::runtime_error("control request failed: " + r.error().message());
  return std::move(*r);
}

std::string FakeBackend::control_ok(std::string method, std::string_view path,
                                    std::optional<std::string_view> body) {
  auto r = control(std::move(method), path, body);
  if (r.status >= 300)
    throw std::runtime_error("control request answered " + std::to_string(r.status) + ": " + r.body);
  return std::move(r.body);
}

void FakeBackend::reset() {
  control_ok("POST", "/_control/reset", "");
}

void FakeBackend::add_rule(std::string_view json) {
  control_ok("POST", "/_control/rules", json);
}

std::vector<RecordedRequest> FakeBackend::requests() {
  auto parsed = json::from_json<std::vector<RecordedRequest>>(control_ok("GET", "/_control/requests"));
  if (!parsed) throw std::runtime_error("bad request log: " + parsed.error().message());
  return *parsed;
}

bool FakeBackend::await_requests(std::string_view method, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto reqs = requests();
    const auto seen =
        std::count_if(reqs.begin(), reqs.end(), [&](const auto& r) { return r.method == method; });
    if (static_cast<size_t>(seen) >= count) return true;
    // Tested after the count, so even a limit of 0 looks at the log once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<StoredUpload> FakeBackend::upload(std::string_view id) {
  const auto r = control("GET", "/_control/uploads/" + std::string(id));
  if (r.status == 404) return std::nullopt;
  auto parsed = json::from_json<StoredUpload>(r.body);
  if (!parsed) throw std::runtime_error("bad upload info: " + parsed.error().message());
  return *parsed;
}

FakeBackend& backend() {
  // Started once even with several threads calling. If the constructor throws, the next call tries
  // again.
  static FakeBackend instance;
  return instance;
}

http::Client test_client() {
  auto config = api::http_config();
  config.roots_pem = backend().ca_pem();
  return http::Client(config);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace qorv_vantora::testing
