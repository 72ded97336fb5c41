/*
 * Works out the user's base folders from the environment. Each public function passes its variable
 * and the matching default to one helper, which tries the variable first and HOME second. Paths
 * are only put together: nothing is created or looked up on disk.
 */
#include "shell/linux/xdg_dirs.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace qorv_vantora::linux_desktop::xdg {
namespace {

std::optional<std::filesystem::path> absolute_from(const char* variable) {
  const char* value = std::getenv(variable);
  // An empty value is turned down here too, since its first character is the terminating null.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> base_dir(const char* variable, const char* under_home) {
  if (auto dir = absolute_from(variable)) return *dir;
  auto home = absolute_from("HOME");
  if (!home) {
    return fail(std::string("cannot find the folder for ") + variable +
                ": neither it nor HOME is an absolute path");
  }
  return *home / under_home;
}

}  // namespace

Result<std::filesystem::path> config_home() {
  return base_dir("XDG_CONFIG_HOME", ".config");
}
Result<std::filesystem::path> data_home() {
  return base_dir("XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> cache_home() {
  return base_dir("XDG_CACHE_HOME", ".cache");
}
Result<std::filesystem::path> state_home() {
  return base_dir("XDG_STATE_HOME", ".local/state");
}

}  // namespace qorv_vantora::linux_desktop::xdg
