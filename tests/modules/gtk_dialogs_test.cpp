// The GTK dialogs behind the dialog module, in a real display (Xvfb) on a private bus: each test
// finds the dialog among the toplevel windows and answers it the way a click would.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "module_call.hpp"
#include "shell/linux/modules.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {

// Runs the main loop until `done` holds, at most 10 s.
template <class Pred>
bool iterate_until(Pred done) {
  // The iterations do not block, so the deadline is checked even when no event arrives.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, FALSE);
  // The predicate runs once more after the loop, so it must be repeatable; those that assign a
  // window simply find it again.
  return done();
}

// The visible toplevel window of type `type`, if one is shown.
GtkWindow* shown(GType type) {
  // If several windows match, the last one in the list wins, so a dialog left over from an earlier
  // round could be taken for the new one. The list itself belongs to the caller, the windows in it
  // do not.
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WINDOW(l->data);
    }
  }
  g_list_free(all);
  return found;
}

// The parent window is looked up through the lambda when the module asks for it. The destructor
// body runs while the module still exists, and it turns the main loop until no dialog is visible,
// so the next fixture starts with none on screen.
struct Fixture {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::unique_ptr<shell::Module> module = linux_desktop::make_dialog_module(
      linux_desktop::make_gtk_dialogs([this] { return GTK_WINDOW(window); }));
  Fixture() { gtk_widget_show(window); }
  ~Fixture() {
    gtk_widget_destroy(window);
    iterate_until([] { return !shown(GTK_TYPE_DIALOG); });
  }
};

TEST(GtkDialogs, MessageIsAnsweredWhenItsButtonIsPressed) {
  for (const bool ok : {true, false}) {
    Fixture f;
    auto answer =
        call_module(*f.module, "plugin:dialog|message",
                    R"({"message":"Обновление не установлено","title":"Ostrel × Vantora","kind":"error"})");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (dialog = shown(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(f.window));
    EXPECT_STREQ(gtk_window_get_title(dialog), "Ostrel × Vantora");
    EXPECT_FALSE(gtk_window_get_modal(dialog)) << "the page must go on while it is shown";
    EXPECT_FALSE(answer->given);
    // GTK_RESPONSE_DELETE_EVENT is what a dialog emits when its window is closed without a button,
    // and that has to count as "false".
    gtk_dialog_response(GTK_DIALOG(dialog), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(iterate_until([&] { return answer->given; }));
    EXPECT_EQ(answer->payload, ok ? "true" : "false");
    EXPECT_TRUE(iterate_until([] { return !shown(GTK_TYPE_MESSAGE_DIALOG); }));
  }
}

TEST(GtkDialogs, TheFolderChooserAnswersTheFolderOrNull) {
  TempDir tmp;
  // The space and the Cyrillic letters check that the path comes back as plain UTF-8, neither
  // percent-encoded as in a URI nor escaped.
  const auto folder = tmp / "Записи экрана";
  std::filesystem::create_directories(folder);
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    Fixture f;
    auto answer =
        call_module(*f.module, "plugin:dialog|open", R"({"options":{"directory":true,"multiple":false}})");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (chooser = shown(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(gtk_window_get_transient_for(chooser), GTK_WINDOW(f.window));
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str()));
    // The chooser changes folder asynchronously, so the response waits until it reports the new
    // one; answering earlier could return a different folder. The returned string may be null and
    // has to be freed.
    ASSERT_TRUE(iterate_until([&] {
      char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      const bool there = current && folder == current;
      g_free(current);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(iterate_until([&] { return answer->given; }));
    EXPECT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(answer->payload, accept ? "\"" + folder.string() + "\"" : "null");
  }
}

}  // namespace
}  // namespace qorv_vantora::testing

int main(int argc, char** argv) {
  // gtk_init removes the options it knows from argv before GoogleTest reads the rest, and it ends
  // the program if no display can be opened.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
