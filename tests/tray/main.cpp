/*
 * Starts GoogleTest, then GTK, and runs the tests only if GTK can open a display.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tray_tests: no X display; run them through tests/support/with-desktop-bus.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
