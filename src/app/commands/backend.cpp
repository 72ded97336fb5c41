// The destination folder and the upload history: passed between the window and the backend, with
// no copy kept here.
#include "app/commands/commands.hpp"
#include "engine/api.hpp"

namespace qorv_vantora::app::commands {

namespace {

// Answered before a client is built, so a signed-out call sends no request.
constexpr std::string_view kNotAuthed = "not_authed";

// Returns a copy, so no lock is held during the request, and a sign-out meanwhile does not change
// the token that request uses.
std::optional<std::string> token(const state::AppState& state) {
  return state.jwt.get();
}

// Passes a success through untouched and rebuilds a failure from its message alone, dropping the
// causes.
template <class T>
Result<T> passed_on(Result<T> result) {
  if (!result) return fail(err(result.error()));
  return result;
}

}  // namespace

Result<std::vector<api::UploadHistoryItem>> get_uploads(const Host& host, const SharedState& state,
                                                        std::stop_token stop) {
  const auto jwt = token(*state);
  if (!jwt) return fail(std::string(kNotAuthed));
  const http::Client client(host.settings.http);
  return passed_on(api::list_uploads(client, host.settings.api_base, *jwt, std::move(stop)));
}

Result<std::vector<api::VantoraFolder>> list_vantora_folders(const Host& host, const SharedState& state,
                                                            std::stop_token stop) {
  const auto jwt = token(*state);
  if (!jwt) return fail(std::string(kNotAuthed));
  const http::Client client(host.settings.http);
  return passed_on(api::list_folders(client, host.settings.api_base, *jwt, std::move(stop)));
}

Status set_vantora_folder(const Host& host, const SharedState& state, std::string parent_id,
                          std::string parent_name, std::stop_token stop) {
  const auto jwt = token(*state);
  if (!jwt) return fail(std::string(kNotAuthed));
  const http::Client client(host.settings.http);
  // The backend decides first: the shared state changes only after it accepts, so a failure leaves
  // get_status showing the former folder. Both strings are passed without a move because they are
  // stored below.
  if (auto set = api::set_folder(client, host.settings.api_base, *jwt, parent_id, parent_name, std::move(stop));
      !set) {
    return fail(err(set.error()));
  }
  state->vantora_parent_id.set(std::move(parent_id));
  state->vantora_parent_name.set(std::move(parent_name));
  return {};
}

}  // namespace qorv_vantora::app::commands
