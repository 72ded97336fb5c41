/*
 * Gathers the compiled-in configuration, product data, manifest and icon with the caller's front
 * end into one context, stopping at the first part that fails.
 */
#include "shell/context.hpp"

namespace qorv_vantora::run {

Result<shell::AppContext> inner(shell::StoredFrontEnd front_end) {
  auto config = shell::compiled_config();
  if (!config) return std::unexpected(config.error());
  auto product = shell::product_info();
  if (!product) return std::unexpected(product.error());
  auto manifest = shell::acl::build_manifest();
  if (!manifest) return std::unexpected(manifest.error());
  // The front end was taken by value, so an error return above has already destroyed it.
  return shell::AppContext{
      .config = std::move(*config),
      .front_end = std::make_unique<const shell::StoredFrontEnd>(std::move(front_end)),
      .default_window_icon = shell::default_window_icon(),
      .product = std::move(*product),
      .pattern = shell::PagePattern::plain,
      .manifest = std::move(*manifest),
  };
}

}  // namespace qorv_vantora::run
