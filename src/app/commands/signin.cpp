// Sign-in by e-mailed link, the check of a stored token at start, and sign-out. The token and the
// pending nonce are secrets: neither is ever logged.
#include "app/commands/commands.hpp"
#include "engine/api.hpp"
#include "engine/auth.hpp"

namespace qorv_vantora::app::commands {

namespace {

// The answer of a check whose link was followed but which carries no session token.
constexpr std::string_view kReadyWithoutToken =
    "the sign-in link was confirmed, but the backend sent no session token; the sign-in goes on";

// Makes the confirmed account the signed-in one, each value under its own lock.
void sign_in(state::AppState& state, std::string token, api::MeResponse me) {
  state.jwt.set(std::move(token));
  state.email.set(std::move(me.email));
  state.vantora_parent_id.set(std::move(me.vantoraParentId));
  state.vantora_parent_name.set(std::move(me.vantoraParentName));
}

}  // namespace

Result<bool> has_jwt(const Host& host, const SharedState& state, std::stop_token stop) {
  if (state->jwt.read([](const auto& jwt) { return jwt.has_value(); })) return true;
  auto dir = app_data_dir(host);
  if (!dir) return std::unexpected(dir.error());

  auto stored = auth::load_jwt(*host.credentials, *dir);
  if (!stored || !*stored) return false;
  const http::Client client(host.settings.http);
  // A refused or unreachable check keeps the stored token for the next start.
  auto me = api::me(client, host.settings.api_base, **stored, std::move(stop));
  if (!me) return false;

  sign_in(*state, std::move(**stored), std::move(*me));
  start_watcher_if_ready(host, state);
  return true;
}

Status request_login_link(const Host& host, const SharedState& state, std::string email, std::stop_token stop) {
  // Without a store the token of a followed link could never be kept, and the user would wait for a
  // sign-in that cannot complete: no link is asked for then. A locked store passes; storing asks it
  // to unlock.
  if (auto store = host.credentials->reachable(); !store) {
    return fail("no credential store: " + err(store.error()));
  }
  std::string nonce = new_nonce();
  const http::Client client(host.settings.http);
  if (auto sent = api::request_link(client, host.settings.api_base, email, nonce, std::move(stop)); !sent) {
    return fail(err(sent.error()));
  }
  state->login.set(LoginState{std::move(nonce), std::move(email)});
  return {};
}

Result<PollResponse> poll_login(const Host& host, const SharedState& state, std::stop_token stop) {
  const std::optional<std::string> nonce = state->login.read([](const LoginState& l) { return l.nonce; });
  if (!nonce) return PollResponse{"no_nonce"};

  // One client for the check and, when it completes the sign-in, for the account.
  const http::Client client(host.settings.http);
  auto checked = api::check(client, host.settings.api_base, *nonce, stop);
  if (!checked) return fail(err(checked.error()));
  if (checked->status != "ready") return PollResponse{std::move(checked->status)};
  // A "ready" without a token signs nobody in: answering it "ready" would show a signed-in window
  // that no command serves. The nonce stays pending, so the next poll asks again.
  if (!checked->jwt) return fail(std::string(kReadyWithoutToken));
  std::string token = std::move(*checked->jwt);

  auto dir = app_data_dir(host);
  if (!dir) return std::unexpected(dir.error());
  if (auto saved = auth::save_jwt(*host.credentials, *dir, token); !saved) return fail(err(saved.error()));
  auto me = api::me(client, host.settings.api_base, token, std::move(stop));
  if (!me) return fail(err(me.error()));

  const int64_t activated = me->activatedAt ? *me->activatedAt : now_ms();
  state->persisted.write([&](PersistedState& p) { p.activated_at_ms = activated; });
  if (auto saved = state->save_persisted(); !saved) return fail(err(saved.error()));

  sign_in(*state, std::move(token), std::move(*me));
  state->login.set(LoginState{});
  start_watcher_if_ready(host, state);
  return PollResponse{"ready"};
}

Status logout(const Host& host, const SharedState& state) {
  auto dir = app_data_dir(host);
  if (!dir) return std::unexpected(dir.error());
  if (auto cleared = auth::clear_jwt(*host.credentials, *dir); !cleared) return fail(err(cleared.error()));

  state->jwt.set(std::nullopt);
  state->email.set(std::nullopt);
  state->vantora_parent_id.set(std::nullopt);
  // The name goes too, so that nothing of the old account is left for a status to show.
  state->vantora_parent_name.set(std::nullopt);
  stop_watcher(*state);
  state->watcher.set(WatcherInfo{});
  return {};
}

}  // namespace qorv_vantora::app::commands
