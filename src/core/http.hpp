#pragma once
// HTTP client on libcurl. A Client is a handle to one pool of connections (copies share it); every
// exchange has a whole-exchange time limit, trusts only the roots it was given, keeps no cookies and
// is never retried. A send waits on a std::stop_token and returns Error::stopped() as soon as a stop
// is requested, also in the middle of a transfer.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora::http {

// The root certificates carried in the executable (PEM), made at build time from the
// ca-certificates package.
extern const std::string_view kCarriedRoots;

struct Config {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};  // for each whole exchange
  std::string roots_pem{kCarriedRoots};       // the only trusted roots
};

struct Request {
  std::string method;  // "GET", "HEAD", "POST", "PATCH", ...
  std::string url;
  std::vector<std::string> headers{};  // "Name: value", sent in this order
  // Sent as is, straight from the caller's memory (which must outlive the send); no copy is made.
  std::optional<std::string_view> body{};
};

struct Header {
  std::string name, value;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in order
  std::string body;
  // False when the exchange broke off (connection lost, time limit) after the status line and
  // headers had arrived: `body` then holds what came before the break.
  bool body_complete = true;

  // The value of the first header of that name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
 public:
  explicit Client(Config config);

  // Sends one request and waits for its whole answer. Fails with "error sending request for url
  // (URL)" when no status line and headers arrived (no connection, TLS failure, time limit, a URL
  // that is not http or https), or with Error::stopped() when `stop` is requested meanwhile.
  Result<Response> send(const Request& request, std::stop_token stop = {}) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The send failure text for a URL.
std::string send_error_text(std::string_view url);

}  // namespace qorv_vantora::http
