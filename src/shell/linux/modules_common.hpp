#pragma once
// What the module files share: reading a call's arguments, and the common answers.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "shell/channel.hpp"

namespace qorv_vantora::linux_desktop::modules {

// "Command plugin:fs|read_dir is not supported".
std::string not_supported(std::string_view full_command);

// A call whose arguments do not read: "invalid args for command <name>: <reader's text>".
Error invalid_args(const shell::Call& call, const Error& reason);

// The call's arguments as the record T (unknown keys are skipped).
template <class T>
Result<T> read_args(const shell::Call& call) {
  auto args = json::from_json<T>(call.args_json);
  if (!args) return std::unexpected(invalid_args(call, args.error()));
  return args;
}

// Walks one JSON object: `read` takes the value of each key in `keys`, other values are skipped.
// One of `keys` given twice fails, as in the strict reader's records.
using FieldReader = std::function<Status(std::string_view key, json::Reader& r)>;
Status read_object(json::Reader& r, std::initializer_list<std::string_view> keys, const FieldReader& read);

// The call's whole argument object through read_object.
Status read_args_object(const shell::Call& call, std::initializer_list<std::string_view> keys,
                        const FieldReader& read);

// A JSON text value.
std::string json_string(std::string_view text);

// A module that answers every command "not supported".
class UnsupportedModule : public shell::Module {
 public:
  explicit UnsupportedModule(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void call(std::string_view command, shell::Call call, shell::Responder responder) override;

 private:
  std::string name_;
};

}  // namespace qorv_vantora::linux_desktop::modules
