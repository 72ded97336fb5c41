#pragma once
// The one error value of the system: a message text (what the user or the front end sees) and a
// kind that callers act on without reading the text: a plain failure, the distinct "stopped" that a
// cancelled task unwinds with and that no caller reports, or a failure with the code it came from
// (the system's errno, libcurl's code). A failure may carry its cause beside the message (a library's
// code and text, errno) for logs and tests; the message stays exactly what the user is shown.

#include <expected>
#include <string>
#include <utility>

namespace qorv_vantora {

class Error {
 public:
  enum class Kind {
    failure,  // told by its message alone
    stopped,  // a requested stop unwound the work
    os,       // the system refused: code() is the errno
    curl,     // libcurl ended the transfer: code() is its CURLcode
  };

  explicit Error(std::string message, std::string cause = {})
      : message_(std::move(message)), cause_(std::move(cause)) {}

  static Error stopped() { return Error(Kind::stopped, 0, "stopped", {}); }
  static Error os(int err, std::string message, std::string cause = {}) {
    return Error(Kind::os, err, std::move(message), std::move(cause));
  }
  static Error curl(int code, std::string message, std::string cause = {}) {
    return Error(Kind::curl, code, std::move(message), std::move(cause));
  }

  const std::string& message() const { return message_; }
  // Why it failed, in the underlying library's or system's words; empty when the message says all.
  const std::string& cause() const { return cause_; }
  Kind kind() const { return kind_; }
  // The errno of an os failure, the CURLcode of a curl failure; 0 for the other kinds.
  int code() const { return code_; }
  bool is_stopped() const { return kind_ == Kind::stopped; }
  // The errno the system failed with; 0 when the failure did not come from the system.
  int os_errno() const { return kind_ == Kind::os ? code_ : 0; }

  // Two errors are the same failure when both or neither are a stop and their messages agree; the
  // code, like the cause, is detail for the callers and logs that look for it.
  friend bool operator==(const Error& a, const Error& b) {
    return a.is_stopped() == b.is_stopped() && a.message_ == b.message_;
  }

 private:
  Error(Kind kind, int code, std::string message, std::string cause)
      : kind_(kind), code_(code), message_(std::move(message)), cause_(std::move(cause)) {}

  Kind kind_ = Kind::failure;
  int code_ = 0;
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

// An error as one text for a person to read: its message, and its cause where there is one.
inline std::string text_of(const Error& e) {
  return e.cause().empty() ? e.message() : e.message() + ": " + e.cause();
}

}  // namespace qorv_vantora
