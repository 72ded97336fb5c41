#pragma once
// The one error value of the system: a message text (what the user or the front end sees), or the
// distinct "stopped" kind that a cancelled task unwinds with and that no caller reports.

#include <expected>
#include <string>
#include <utility>

namespace qorv_vantora {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error stopped() { return Error(Kind::stopped, "stopped"); }

  const std::string& message() const { return message_; }
  bool is_stopped() const { return kind_ == Kind::stopped; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  enum class Kind { failure, stopped };
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::failure;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> stopped() { return std::unexpected(Error::stopped()); }

}  // namespace qorv_vantora
