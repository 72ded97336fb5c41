/*
 * Matches a call from the page to a typed command function and carries the outcome back as JSON or
 * an error text. dispatch_command finds the name in kTable and runs that entry's lambda, on the
 * spot or on a worker. The lambda draws its values from an Inputs object and gives up at
 * QV_REFUSED_RETURN when one was refused; otherwise the command's result becomes an Answer, which
 * respond hands to the page. Each call gets its own Inputs, used by one thread, so nothing in it
 * is locked.
 */
#include "app/command_table.hpp"

#include <map>
#include <optional>

#include "core/json.hpp"

namespace qorv_vantora::app {

namespace {

// A command's outcome as it goes back: its JSON answer, or its error text. The page gets the
// outermost message alone (commands::err), never the cause beside it.
using Answer = Result<std::string>;

// A success text must itself be JSON, since respond passes it on unchanged; a command with no
// value to give therefore answers the literal null.
Answer answer(const Status& done) {
  if (!done) return fail(commands::err(done.error()));
  return std::string("null");
}

template <class T>
Answer answer(const Result<T>& done) {
  if (!done) return fail(commands::err(done.error()));
  return json::to_json(*done);
}

// The inputs of one call, taken one at a time in the table's order. The first that cannot be taken
// becomes the call's refusal; every later one is then skipped, so the refusal names the first.
class Inputs {
 public:
  Inputs(const CommandContext& context, const shell::Call& call) : context_(context), call_(call) {
    // A bytes payload has no argument object to index. That alone refuses nothing: a command
    // without named arguments still runs, and value_of refuses the others.
    if (!call.bytes_payload) index_arguments();
  }

  const commands::Host& app() const { return context_.host; }

  // Null after a refusal, so the pointer may be used only once refusal() has been checked.
  commands::SharedState state() {
    if (refusal_) return nullptr;
    auto state = context_.states.get<state::AppState>();
    if (!state) refusal_ = "no state is registered for the input `state` of command `" + call_.command + "`";
    return state;
  }

  // The empty string returned on refusal looks like a real empty argument; only refusal() tells
  // the two apart.
  std::string text(std::string_view key) {
    auto reader = value_of(key);
    if (!reader) return {};
    // The type is checked before reading, so {"email":5} is refused for not being a string rather
    // than with whatever read_string reports. An opening quote with broken text behind it still
    // fails below.
    if (reader->peek() != '"') {
      refuse(key, reader->invalid_type_unplaced("a string").message());
      return {};
    }
    auto text = reader->read_string();
    if (!text) {
      refuse(key, text.error().message());
      return {};
    }
    return std::move(*text);
  }

  bool flag(std::string_view key) {
    auto reader = value_of(key);
    if (!reader) return false;
    const char c = reader->peek();
    // The first letter only picks the reader: a value such as "tru" without quotes goes to
    // read_bool, which reports the error.
    auto flag = c == 't' || c == 'f' ? reader->read_bool()
                                     : Result<bool>(std::unexpected(reader->invalid_type_unplaced("a boolean")));
    if (!flag) {
      refuse(key, flag.error().message());
      return false;
    }
    return *flag;
  }

  // Why the call is refused, once an input could not be taken.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  // Each top-level key of the argument object with its value's text; a later key of the same name
  // replaces an earlier one. Arguments that are not an object name no key.
  void index_arguments() {
    json::Reader r(call_.args_json);
    if (r.peek() != '{') return;
    r.begin_object();
    std::string key;
    for (bool first = true;; first = false) {
      auto more = r.next_key(first, key);
      if (!more) return malformed(more.error());
      if (!*more) return;
      // The result is dropped: the call is made for its effect on the reader's position, before
      // offset() marks where the value begins.
      r.peek();
      const size_t begin = r.offset();
      if (auto skipped = r.skip_value(); !skipped) return malformed(skipped.error());
      // Stores a view, not a copy. For {"path":"/a"} begin is 8 and the offset after the value is
      // 12, so the four characters "/a" with their quotes are kept for a later reader.
      values_.insert_or_assign(key, std::string_view(call_.args_json).substr(begin, r.offset() - begin));
    }
  }

  // Keys indexed before the error are dropped too, so a broken object yields no argument at all.
  // The message waits until a named argument is asked for.
  void malformed(const Error& error) {
    values_.clear();
    malformed_ = error.message();
  }

  // A reader at the value of `key`, or none with the refusal set.
  std::optional<json::Reader> value_of(std::string_view key) {
    if (refusal_) return std::nullopt;
    const std::string& name = call_.command;
    if (call_.bytes_payload) {
      refuse(key, "command " + name + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
      return std::nullopt;
    }
    if (malformed_) {
      refuse(key, *malformed_);
      return std::nullopt;
    }
    const auto found = values_.find(key);
    if (found == values_.end()) {
      refuse(key, "command " + name + " missing required key " + std::string(key));
      return std::nullopt;
    }
    return json::Reader(found->second);
  }

  // Overwrites without looking; the first refusal survives because value_of turns later inputs
  // away before they get here.
  void refuse(std::string_view key, const std::string& reason) {
    refusal_ = invalid_args(key, call_.command, reason);
  }

  const CommandContext& context_;
  const shell::Call& call_;
  // The views point into call_.args_json, so the call must stay in place and unchanged while this
  // object lives.
  std::map<std::string, std::string_view, std::less<>> values_;
  std::optional<std::string> malformed_;
  std::optional<std::string> refusal_;
};

struct Entry {
  CommandSignature signature;
  // A plain function pointer, so an entry's lambda captures nothing and works from its two
  // parameters alone.
  Answer (*run)(Inputs& in, std::stop_token stop);
};

// These arrays need static storage because a signature holds only a span over them. The entries
// spell the same keys again when taking inputs, so a renamed key changes in both places.
constexpr std::string_view kEmail[] = {"email"};
constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kEnabled[] = {"enabled"};
constexpr std::string_view kFolder[] = {"parentId", "parentName"};

#define QV_REFUSED_RETURN \
  if (in.refusal()) return fail(*in.refusal())

// Each entry takes its inputs in the order listed, then runs its command.
const Entry kTable[] = {
    {{"has_jwt", false, {}},
     [](Inputs& in, std::stop_token stop) -> Answer {
       const auto& app = in.app();
       auto state = in.state();
       QV_REFUSED_RETURN;
       return answer(commands::has_jwt(app, state, std::move(stop)));
     }},
    {{"request_login_link", false, kEmail},
     [](Inputs& in, std::stop_token stop) -> Answer {
       auto state = in.state();
       auto email = in.text("email");
       QV_REFUSED_RETURN;
       return answer(commands::request_login_link(in.app(), state, std::move(email), std::move(stop)));
     }},
    {{"poll_login", false, {}},
     [](Inputs& in, std::stop_token stop) -> Answer {
       const auto& app = in.app();
       auto state = in.state();
       QV_REFUSED_RETURN;
       return answer(commands::poll_login(app, state, std::move(stop)));
     }},
    {{"logout", false, {}},
     [](Inputs& in, std::stop_token) -> Answer {
       const auto& app = in.app();
       auto state = in.state();
       QV_REFUSED_RETURN;
       return answer(commands::logout(app, state));
     }},
    {{"get_status", true, {}},
     [](Inputs& in, std::stop_token) -> Answer {
       const auto& app = in.app();
       auto state = in.state();
       QV_REFUSED_RETURN;
       // get_status returns a plain record and has no error to trim, so it skips answer().
       return json::to_json(commands::get_status(app, state));
     }},
    {{"set_watch_folder", false, kPath},
     [](Inputs& in, std::stop_token) -> Answer {
       const auto& app = in.app();
       auto state = in.state();
       auto path = in.text("path");
       QV_REFUSED_RETURN;
       return answer(commands::set_watch_folder(app, state, std::move(path)));
     }},
    {{"set_autostart", true, kEnabled},
     [](Inputs& in, std::stop_token) -> Answer {
       const auto& app = in.app();
       // The shared state is not taken here, so this command works even when none is registered.
       const bool enabled = in.flag("enabled");
       QV_REFUSED_RETURN;
       return answer(commands::set_autostart(app, enabled));
     }},
    {{"get_uploads", false, {}},
     [](Inputs& in, std::stop_token stop) -> Answer {
       auto state = in.state();
       QV_REFUSED_RETURN;
       return answer(commands::get_uploads(in.app(), state, std::move(stop)));
     }},
    {{"list_vantora_folders", false, {}},
     [](Inputs& in, std::stop_token stop) -> Answer {
       auto state = in.state();
       QV_REFUSED_RETURN;
       return answer(commands::list_vantora_folders(in.app(), state, std::move(stop)));
     }},
    {{"set_vantora_folder", false, kFolder},
     [](Inputs& in, std::stop_token stop) -> Answer {
       auto state = in.state();
       // With {} as arguments both keys are missing, and the refusal names parentId because it is
       // taken first.
       auto id = in.text("parentId");
       auto name = in.text("parentName");
       QV_REFUSED_RETURN;
       return answer(commands::set_vantora_folder(in.app(), state, std::move(id), std::move(name), std::move(stop)));
     }},
};

#undef QV_REFUSED_RETURN

// Built once, so command_signatures can hand out a span that stays valid after it returns.
const std::vector<CommandSignature> kSignatures = [] {
  std::vector<CommandSignature> out;
  for (const auto& entry : kTable) out.push_back(entry.signature);
  return out;
}();

void respond(shell::Responder& responder, Answer outcome) {
  if (outcome) responder.resolve(std::move(*outcome));
  else responder.reject(outcome.error().message());
}

}  // namespace

std::span<const CommandSignature> command_signatures() {
  return kSignatures;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

bool dispatch_command(const CommandContext& context, shell::Call& call, shell::Responder& responder) {
  const Entry* entry = nullptr;
  for (const auto& e : kTable) {
    if (e.signature.name == call.command) entry = &e;
  }
  // Returning before anything is moved leaves the call and responder usable by the caller.
  if (!entry) return false;

  // The inline path passes an empty stop token, which can never signal a stop, and answers before
  // returning.
  if (entry->signature.inline_on_main_thread) {
    Inputs in(context, call);
    respond(responder, entry->run(in, {}));
    return true;
  }
  // Detached: nothing waits for the task or cancels it, apart from quitting.
  context.workers.submit([context, entry, call = std::move(call), responder = std::move(responder)](
                             std::stop_token stop) mutable {
    // Built inside the task because it refers to the call, which has just been moved into the
    // closure. The captured context is a copy, but its members are references: the host, states
    // and workers must outlive the task.
    Inputs in(context, call);
    respond(responder, entry->run(in, std::move(stop)));
  });
  return true;
}

}  // namespace qorv_vantora::app
