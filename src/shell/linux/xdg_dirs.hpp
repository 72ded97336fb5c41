#pragma once
// The user's base directories by the XDG Base Directory rules: the variable when it holds an
// absolute path (relative ones are invalid and ignored), otherwise its default under $HOME. Read
// from the environment at each call.

#include <filesystem>

#include "core/error.hpp"

namespace qorv_vantora::linux_desktop::xdg {

Result<std::filesystem::path> config_home();  // $XDG_CONFIG_HOME, ~/.config
Result<std::filesystem::path> data_home();    // $XDG_DATA_HOME, ~/.local/share
Result<std::filesystem::path> state_home();   // $XDG_STATE_HOME, ~/.local/state
Result<std::filesystem::path> cache_home();   // $XDG_CACHE_HOME, ~/.cache

}  // namespace qorv_vantora::linux_desktop::xdg
