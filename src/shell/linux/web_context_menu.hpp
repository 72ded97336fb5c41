#pragma once
// The window's context menu offers nothing outside the page: of the items WebKit proposes, only
// the editing ones stay (and, in text fields, spelling, emoji and input methods). A menu left empty
// is not shown at all.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <span>
#include <vector>

namespace qorv_vantora::linux_desktop {

// An item of the menu WebKit proposes: a separator, or an item with its stock action (CUSTOM for
// one that is not WebKit's own).
struct ProposedMenuItem {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool separator = false;
};

// The positions in `proposed` of the items the window shows, in their order: cut, copy, paste,
// delete, select all, the spelling and emoji items and the input-method and Unicode submenus. A
// separator stays only between two items that stay, one for each gap.
std::vector<std::size_t> kept_menu_items(std::span<const ProposedMenuItem> proposed);

// Shows only the kept items in every context menu of `view`, and no menu when none is kept.
void restrict_context_menu(WebKitWebView* view);

}  // namespace qorv_vantora::linux_desktop
