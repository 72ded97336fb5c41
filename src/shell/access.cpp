/*
 * Decides by wildcard patterns whether a page may call a command and whether a URL may be opened.
 * Both checks refuse by default: a denial is looked at first, and without a matching allowed entry
 * the answer is still no.
 */
#include "shell/access.hpp"

#include <algorithm>
#include <string>

namespace qorv_vantora::shell::acl {

// Walks both texts once and remembers just the latest "*", so it needs no recursion. An empty
// pattern matches only an empty text.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  // On a mismatch, let the last "*" take one more character and try again from there.
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For "a*bc" against "abbc", the star first takes nothing and "c" fails against the second
      // "b"; the star then takes one "b", and "bc" matches the rest.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here; pattern characters left over after trailing stars mean that it was
  // too short.
  return p == pattern.size();
}

bool is_checked(const Manifest& manifest, std::string_view command) {
  return command.starts_with("plugin:") || manifest.check_own_commands;
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return wildcard_match(p, label); });
}

// A local entry fits local pages only, and a remote entry only remote pages whose URL matches its
// pattern. On top of that, one matching label is enough, either the web view's or the window's.
bool fits(const CommandEntry& e, std::string_view window, std::string_view webview, const Origin& origin) {
  const bool context = e.local ? origin.local : !origin.local && wildcard_match(e.remote_url, origin.url);
  return context && (any_match(e.webviews, webview) || any_match(e.windows, window));
}

}  // namespace

Result<std::vector<const CommandEntry*>> check_access(const Manifest& manifest, std::string_view command,
                                                      std::string_view window, std::string_view webview,
                                                      const Origin& origin) {
  auto refused = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  if (manifest.denied.contains(command)) return refused();
  const auto it = manifest.allowed.find(command);
  if (it == manifest.allowed.end()) return refused();
  std::vector<const CommandEntry*> matching;
  for (const auto& e : it->second) {
    if (fits(e, window, webview, origin)) matching.push_back(&e);
  }
  // The pointers handed back point into the manifest, so they hold only as long as it lives and
  // its entries stay in place.
  if (matching.empty()) return refused();
  return matching;
}

Status check_open_url(const Manifest& manifest, std::string_view url, std::optional<std::string_view> app) {
  auto refused = [&] { return fail("Not allowed to open url " + std::string(url)); };
  const auto row = manifest.global_scopes.find("opener");
  if (row == manifest.global_scopes.end()) return refused();
  auto matches = [&](const ScopeEntry& e) { return e.key == "url" && wildcard_match(e.pattern, url); };
  if (std::ranges::any_of(row->second.deny, matches)) return refused();
  if (app || !std::ranges::any_of(row->second.allow, matches)) return refused();
  return {};
}

}  // namespace qorv_vantora::shell::acl
