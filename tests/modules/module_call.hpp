#pragma once
// Calls a shell module the way the channel does and keeps the one answer it gives.

#include <memory>
#include <string>
#include <string_view>

#include "shell/channel.hpp"

namespace qorv_vantora::testing {

struct Answer {
  bool given = false;
  bool ok = false;
  std::string payload;  // the JSON value, or the error text
};

// `command` is the full name ("plugin:dialog|open"); the module sees the part after "|".
inline std::shared_ptr<Answer> call_module(shell::Module& module, std::string_view command,
                                           std::string args_json = "{}") {
  auto answer = std::make_shared<Answer>();
  shell::Responder responder([answer](bool ok, std::string payload) {
    *answer = {true, ok, std::move(payload)};
  });
  const std::string full(command);
  const std::string name = full.substr(full.find('|') + 1);
  shell::Call call;
  call.command = full;
  call.args_json = std::move(args_json);
  call.source = {"main", "main", shell::acl::Origin::stored()};
  module.call(name, std::move(call), std::move(responder));
  return answer;
}

}  // namespace qorv_vantora::testing
