// Entry point. Until the desktop shell lands, the agent loads its state from the per-user data
// directory, reports it and exits.

#include <cstdlib>
#include <filesystem>

#include "core/log.hpp"
#include "engine/state.hpp"

namespace {

std::filesystem::path app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / QV_IDENTIFIER;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local/share" / QV_IDENTIFIER;
}

}  // namespace

int main() {
  using namespace qorv_vantora;
  const auto dir = app_data_dir();
  auto app = state::AppState::load(dir / "state.json");
  const auto persisted = app->persisted.get();
  log::get("qorv_vantora_lib")
      ->info("state loaded from {}: {} uploaded versions, watch folder {}", app->state_path.string(),
             persisted.uploaded.size(), persisted.watch_folder.value_or("(none)"));
  return 0;
}
