/*
 * Filters, in place, the menu WebKit is about to show. The signal handler copies each proposed
 * item into a plain record, a separate function picks the positions that stay, and the handler
 * removes the other items from WebKit's own menu. The choice reads only those records, so it runs
 * without a web view or a live menu.
 */
#include "shell/linux/web_context_menu.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

bool kept_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return true;
    default:
      // Links, images, media, frames, history, reload, fonts, the inspector and anything new.
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ProposedMenuItem> proposed;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    items.push_back(item);
    proposed.push_back({webkit_context_menu_item_get_stock_action(item),
                        webkit_context_menu_item_is_separator(item) != FALSE});
  }
  const auto kept = kept_menu_items(proposed);
  // Positions come back in ascending order, so one cursor beside the index is enough. Items are
  // taken from the copied vector because each removal changes the menu's own list.
  auto next_kept = kept.begin();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (next_kept != kept.end() && *next_kept == i) {
      ++next_kept;
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  return kept.empty() ? TRUE : FALSE;  // TRUE: handled, nothing is shown
}

}  // namespace

std::vector<std::size_t> kept_menu_items(std::span<const ProposedMenuItem> proposed) {
  std::vector<std::size_t> kept;
  // The first separator after the last kept item, shown once another item is kept after it;
  // `none` while there is no such separator.
  const std::size_t none = proposed.size();
  std::size_t separator = none;
  for (std::size_t i = 0; i < proposed.size(); ++i) {
    if (proposed[i].separator) {
      // For separator, copy, separator, reload, separator, paste the result is 1, 2, 5: position 0
      // comes before anything kept, and position 4 falls in a gap that already has its separator.
      // A trailing separator is remembered but never pushed.
      if (!kept.empty() && separator == none) separator = i;
      continue;
    }
    if (!kept_action(proposed[i].action)) continue;
    if (separator != none) kept.push_back(separator);
    separator = none;
    kept.push_back(i);
  }
  return kept;
}

void restrict_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qorv_vantora::linux_desktop
