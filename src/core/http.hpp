#pragma once
// HTTP client on libcurl. A Client is a handle to one pool of connections (copies share it); every
// exchange has a whole-exchange time limit (or, for a download, a stall limit instead), trusts only
// the roots it was given, keeps no cookies and is never retried. A send waits on a std::stop_token
// and returns Error::stopped() as soon as a stop is requested, also in the middle of a transfer. An
// answer's body held in memory is read up to kMaxBodyInMemory and no further.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora::http {

// The root certificates carried in the executable (PEM), made at build time from the
// ca-certificates package.
extern const std::string_view kCarriedRoots;

// The most of an answer's body that is held in memory (a request without a sink): a backend or a
// man in the middle must not fill the agent's memory. A longer body is not read (Response).
inline constexpr uint64_t kMaxBodyInMemory = 16 * 1024 * 1024;

// Readies libcurl for this process; the agent's start-up calls it while the process still has one
// thread. It first drops SSLKEYLOGFILE from the environment: libcurl would otherwise append the
// secrets of every TLS session, the session token's included, to the file that variable names.
// Clients made without it ready libcurl by themselves, with the environment as it is.
void init_process();

struct Config {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};  // for each whole exchange
  std::string roots_pem{kCarriedRoots};       // the only trusted roots
};

// A request body read while it goes out, so that it is never held in memory whole.
struct BodySource {
  uint64_t length = 0;  // the Content-Length; the source must give exactly this many bytes
  // Fills the front of `into` with the body's next bytes and gives how many it wrote, at least one;
  // it is never asked for more than `length` in all. An error aborts the transfer mid-body and the
  // send fails with that error.
  std::function<Result<size_t>(std::span<char> into)> read;
};

struct Response;

// An answer's body taken while it arrives, so that it is never held in memory whole.
struct BodySink {
  // Called once the final answer's status line and headers are in, before any of its body (the
  // head's body is empty). An error aborts the transfer and the send fails with that error.
  std::function<Status(const Response& head)> start{};
  // Takes the body's next bytes, in order. An error aborts the transfer and the send fails with it.
  std::function<Status(std::span<const char> bytes)> write{};
};

struct Request {
  std::string method;  // "GET", "HEAD", "POST", "PATCH", ...
  std::string url;
  // "Name: value", sent in this order. A line holding CR, LF or NUL is refused before anything is sent.
  std::vector<std::string> headers{};
  // No body; bytes sent straight from the caller's memory (which must outlive the send; no copy is
  // made); or a source read while the body is sent.
  std::variant<std::monostate, std::string_view, BodySource> body{};
  // Set: the answer's body goes to the sink, and Response::body stays empty.
  std::optional<BodySink> sink{};
  // Set: in place of the whole-exchange limit, the exchange fails once nothing has arrived or gone
  // out for this long (a download whose length says nothing about how long it may take). libcurl
  // judges by its speed over the last few seconds, so a stall after a burst ends a little later.
  std::optional<std::chrono::seconds> stall_limit{};
};

struct Header {
  std::string name, value;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;             // empty when the request gave a sink
  // False when the body could not be read to its end, and `body_cause` says why: the exchange
  // broke off (connection lost, time limit) after the status line and headers had arrived, and
  // `body` holds what came before the break; or a body to be held in memory was longer than
  // kMaxBodyInMemory (by its Content-Length, or by what arrived), and `body` is empty: the transfer
  // was stopped there.
  bool body_complete = true;
  std::string body_cause;

  // The value of the first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The Content-Length, where the answer gives one that is a plain number.
  std::optional<uint64_t> content_length() const;
};

// The status with its reason phrase, "401 Unauthorized"; a code without a standard reason phrase
// gets "<unknown status code>".
std::string status_text(long code);

// A status from 200 to 299.
constexpr bool is_success(long status) {
  return status >= 200 && status <= 299;
}

class Client {
 public:
  explicit Client(Config config);

  // Sends one request and waits for its whole answer. Fails with "error sending request for url
  // (URL)" when no status line and headers arrived (no connection, TLS failure, time limit, a URL
  // that is not http or https), with libcurl's code and words and the system's errno as the cause;
  // with the body source's or the sink's error when one gave one; or with Error::stopped() when
  // `stop` is requested meanwhile. A streamed body is never sent twice: where libcurl would start
  // the request over on a fresh connection after part of the body went out, the send fails instead.
  Result<Response> send(const Request& request, std::stop_token stop) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The send failure text for a URL.
std::string send_error_text(std::string_view url);

// `url` as a log line names it: without its query and fragment, which can carry a secret (the
// sign-in check's nonce). Error texts keep the whole URL.
std::string_view url_for_log(std::string_view url);

}  // namespace qorv_vantora::http
