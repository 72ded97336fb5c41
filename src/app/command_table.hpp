#pragma once
// The command table: the ten commands the window calls by name. Each call's inputs are taken in the
// table's order (the application, the shared state, then the named arguments); the first that
// cannot be taken answers the call with its refusal and nothing runs. Two commands run inline on
// the main thread; the other eight start at once on a worker of their own and answer from there.
// Only the table writes JSON.

#include <span>
#include <string_view>

#include "app/commands/commands.hpp"
#include "app/state_registry.hpp"
#include "core/worker_pool.hpp"
#include "shell/channel.hpp"

namespace qorv_vantora::app {

struct CommandContext {
  const commands::Host& host;
  const StateRegistry& states;
  WorkerPool& workers;
};

// One command as the page sees it: its name and its argument keys, in the order they are taken.
struct CommandSignature {
  std::string_view name;
  bool inline_on_main_thread;
  std::span<const std::string_view> argument_keys;
};

std::span<const CommandSignature> command_signatures();

// True when the call names one of the ten commands: the call is then answered, before this returns
// or later by its task. False for any other name; `call` and `responder` are left as they were.
bool dispatch_command(const CommandContext& context, shell::Call& call, shell::Responder& responder);

// The channel's refusal of an argument: "invalid args `key` for command `name`: reason".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace qorv_vantora::app
