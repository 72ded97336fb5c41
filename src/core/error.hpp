#pragma once
// The one error value of the system: a message text (what the user or the front end sees), or the
// distinct "stopped" kind that a cancelled task unwinds with and that no caller reports. A failure
// may carry its cause beside the message (a library's code and text, errno) for logs and tests;
// the message stays exactly what the user is shown.

#include <expected>
#include <string>
#include <utility>

namespace qorv_vantora {

class Error {
 public:
  explicit Error(std::string message, std::string cause = {})
      : message_(std::move(message)), cause_(std::move(cause)) {}

  static Error stopped() { return Error(Kind::stopped, "stopped"); }

  const std::string& message() const { return message_; }
  // Why it failed, in the underlying library's or system's words; empty when the message says all.
  const std::string& cause() const { return cause_; }
  bool is_stopped() const { return kind_ == Kind::stopped; }

  // Two errors are the same failure when kind and message agree; the cause is diagnostic only.
  friend bool operator==(const Error& a, const Error& b) { return a.kind_ == b.kind_ && a.message_ == b.message_; }

 private:
  enum class Kind { failure, stopped };
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::failure;
  std::string message_;
  std::string cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, std::string cause = {}) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> stopped() { return std::unexpected(Error::stopped()); }

}  // namespace qorv_vantora
