// The application context as the shell receives it: one straight build from the executable's own
// data, holding the window, the stored page, the icon, the product and the manifest.

#include "shell/context.hpp"

#include <gtest/gtest.h>

#include "shell/access.hpp"

namespace qorv_vantora::shell {
namespace {

TEST(AppContext, IsBuiltFromTheExecutableAlone) {
  auto context = run::inner(StoredFrontEnd{});
  ASSERT_TRUE(context) << context.error().message();

  ASSERT_EQ(context->config.windows.size(), 1u);
  const WindowSettings& main = context->config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Ostrel × Vantora");
  EXPECT_EQ(main.width, 480);
  EXPECT_EQ(main.height, 720);
  // The window's page comes from the stored front end the context owns.
  ASSERT_TRUE(context->front_end);
  const auto page = context->front_end->lookup("/" + main.url);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<script"), std::string::npos);

  EXPECT_EQ(context->default_window_icon.width, 32u);
  EXPECT_EQ(context->default_window_icon.height, 32u);
  EXPECT_EQ(context->default_window_icon.rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(context->product.name, "qorv-vantora");
  EXPECT_EQ(to_string(context->product.version), "0.3.0");
  EXPECT_EQ(context->pattern, PagePattern::plain);
  EXPECT_TRUE(acl::check_access(context->manifest, "plugin:dialog|open", "main", "main", acl::Origin::stored()));
}

}  // namespace
}  // namespace qorv_vantora::shell
