/*
 * Turns a call's JSON arguments into values and its failures into answer texts. read_args_object
 * opens a reader on the argument text, lets read_object walk the one object and hand the listed
 * keys to the caller's callback, then requires the text to end there. A failure at either step is
 * wrapped by invalid_args, so the page sees which command it belongs to.
 */
#include "shell/linux/modules_common.hpp"

#include <algorithm>
#include <vector>

namespace qorv_vantora::linux_desktop::modules {

std::string not_supported(std::string_view full_command) {
  return "Command " + std::string(full_command) + " is not supported";
}

Error invalid_args(const shell::Call& call, const Error& reason) {
  return Error("invalid args for command " + call.command + ": " + reason.message());
}

Status read_object(json::Reader& r, std::initializer_list<std::string_view> keys, const FieldReader& read) {
  if (r.peek() != '{') return std::unexpected(r.invalid_type("a map"));
  json::Reader::Depth depth(r);
  if (depth.exceeded()) return std::unexpected(r.error("recursion limit exceeded"));
  r.begin_object();
  std::vector<std::string> seen;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // Skipped before the duplicate check, so a repeated key outside `keys` passes: {"x":1,"x":2}
    // counts as an empty object.
    if (std::ranges::find(keys, std::string_view(key)) == keys.end()) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (std::ranges::find(seen, key) != seen.end())
      return std::unexpected(r.error("duplicate field `" + key + "`"));
    seen.push_back(key);
    // `read` must consume the key's whole value, since the loop goes straight on to the next key.
    if (auto s = read(key, r); !s) return s;
  }
}

Status read_args_object(const shell::Call& call, std::initializer_list<std::string_view> keys,
                        const FieldReader& read) {
  json::Reader r(call.args_json);
  Status s = read_object(r, keys, read);
  // Checked only after a good read, so the first error is the one reported.
  if (s) s = r.expect_end();
  if (!s) return std::unexpected(invalid_args(call, s.error()));
  return {};
}

std::string json_string(std::string_view text) {
  std::string out;
  json::write_escaped(out, text);
  return out;
}

void UnsupportedModule::call(std::string_view, shell::Call call, shell::Responder responder) {
  responder.reject(not_supported(call.command));
}

}  // namespace qorv_vantora::linux_desktop::modules
