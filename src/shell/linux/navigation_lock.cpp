/*
 * Connects a handler to the web view's policy signal, which WebKit emits before it acts on a
 * navigation. The handler lets an address pass when `may_navigate` accepts it, and otherwise
 * cancels the request and logs it.
 */
#include "shell/linux/navigation_lock.hpp"

#include <webkit2/webkit2.h>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"
#include "shell/linux/web_scheme.hpp"

namespace qorv_vantora::linux_desktop {

bool may_navigate(std::string_view uri) {
  return is_own_page(uri);
}

namespace {

void refused(std::string_view uri) {
  log::logger<log_target::kWindow>()->warn("refused to load {} in the window", http::url_for_log(uri));
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about responses, stay with WebKit: FALSE means not handled
  // here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* requested = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = requested ? requested : "";
  // The one window never opens another.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_navigate(uri)) return FALSE;  // load it
  // Ignoring cancels the request, and the TRUE below ends the signal so that no later handler
  // decides it again.
  webkit_policy_decision_ignore(decision);
  refused(uri);
  return TRUE;
}

}  // namespace

void lock_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr);
}

}  // namespace qorv_vantora::linux_desktop
