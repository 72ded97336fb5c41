// The session token in the real Secret Service (gnome-keyring on the wrapper's private bus).

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <memory>

#include "contract/auth_contract.hpp"
#include "desktop/desktop_env.hpp"
#include "engine/auth.hpp"
#include "shell/linux/secret_service_store.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {
namespace fs = std::filesystem;
using linux_desktop::SecretServiceStore;

// Checks the session token store against a live Secret Service, from both sides. Tokens are
// written with auth::save_jwt and read back with auth::load_jwt, while libsecret, secret-tool and
// a search through files look at the outcome independently of the store. The store is also run
// through the shared AuthContract suite. The cases work on one external keyring rather than on
// private state, so the fixture empties the store around each of its tests, and the locking test
// needs a separate keyring because it leaves the collection locked.
INSTANTIATE_TEST_SUITE_P(Desktop, AuthContract,
                         ::testing::Values(StoreUnderTest{"SecretService",
                                                          [] {
                                                            (void)wrapper_env("QV_KEYRING");
                                                            return std::make_unique<SecretServiceStore>();
                                                          }}),
                         store_name);

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wrapper_env("QV_KEYRING").empty());
    // A token left by an earlier run would upset the count of one item and would be loaded in
    // place of the old file token, so a failed clear stops the test here.
    ASSERT_TRUE(store_.clear());
  }
  void TearDown() override { (void)store_.clear(); }
  SecretServiceStore store_;
};

// The release function is a template argument, so the deleter holds no state and a unique_ptr
// needs no function passed at construction. unique_ptr skips the deleter for null, which covers
// calls that fail.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
// g_object_unref takes a gpointer, so its type does not fit Deleter's void (*)(GObject*)
// parameter; this wrapper supplies the exact signature.
void unref_object(GObject* o) {
  g_object_unref(o);
}
// Drops the reference held on each element as well as the list nodes. An empty result is a null
// list.
void free_items(GList* l) {
  g_list_free_full(l, g_object_unref);
}

// What another Secret Service client sees: `secret-tool lookup service ... account ...`.
std::string secret_tool_lookup() {
  // If popen fails, p is null and the result is empty. A failed lookup also reads as empty, since
  // the exit status is not looked at.
  std::unique_ptr<FILE, int (*)(FILE*)> p(
      popen("secret-tool lookup service qorv-vantora account session-token 2>/dev/null", "r"), pclose);
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

TEST_F(SecretServiceStoreTest, OneItemInTheDefaultCollectionFoundByServiceAndAccount) {
  EXPECT_TRUE(store_.reachable());
  TempDir data;
  ASSERT_TRUE(auth::save_jwt(store_, data.path(), "tok-first"));
  // The second save has to replace the first item: a store that added another would give a list
  // length of 2 below.
  ASSERT_TRUE(auth::save_jwt(store_, data.path(), "tok-second"));

  GError* error = nullptr;
  std::unique_ptr<GObject, Deleter<GObject, unref_object>> service(
      G_OBJECT(secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error)));
  ASSERT_TRUE(service) << error->message;
  // Created without free functions, so the table only borrows the string literals put in it.
  std::unique_ptr<GHashTable, Deleter<GHashTable, g_hash_table_unref>> attributes(
      g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>("qorv-vantora"));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>("session-token"));
  // Without SECRET_SEARCH_ALL libsecret returns at most one match and a duplicate would go
  // unnoticed. SECRET_SEARCH_LOAD_SECRETS is what makes the secret available on the item
  // afterwards.
  std::unique_ptr<GList, Deleter<GList, free_items>> items(secret_service_search_sync(
      SECRET_SERVICE(service.get()), nullptr, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error));
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items.get()), 1u);

  auto* item = SECRET_ITEM(items->data);
  // Returns a reference of its own, released below; item itself is borrowed from the list.
  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(secret_value_get_text(value), "tok-second");
  secret_value_unref(value);

  std::unique_ptr<GObject, Deleter<GObject, unref_object>> collection(
      G_OBJECT(secret_collection_for_alias_sync(SECRET_SERVICE(service.get()), SECRET_COLLECTION_DEFAULT,
                                                SECRET_COLLECTION_NONE, nullptr, &error)));
  // A missing alias gives null with no error set, hence the fallback text.
  ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
  const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
  // The added slash keeps a sibling out: with collection /c/login, an item /c/login2/1 would
  // otherwise pass as a prefix match.
  EXPECT_TRUE(
      std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))).starts_with(collection_path + "/"))
      << g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)) << " is not in " << collection_path;

  EXPECT_EQ(secret_tool_lookup(), "tok-second");
}

// Run on a keyring of its own: its default collection is locked here and stays so, as no prompt can
// unlock it on the private bus.
TEST(LockedKeyring, IsReachable) {
  ASSERT_FALSE(wrapper_env("QV_KEYRING").empty());
  SecretServiceStore store;
  TempDir data;
  ASSERT_TRUE(auth::save_jwt(store, data.path(), "tok-before-lock"));

  GError* error = nullptr;
  std::unique_ptr<GObject, Deleter<GObject, unref_object>> service(
      G_OBJECT(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)));
  ASSERT_TRUE(service) << error->message;
  std::unique_ptr<GObject, Deleter<GObject, unref_object>> collection(
      G_OBJECT(secret_collection_for_alias_sync(SECRET_SERVICE(service.get()), SECRET_COLLECTION_DEFAULT,
                                                SECRET_COLLECTION_NONE, nullptr, &error)));
  ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
  // The list borrows the collection, so g_list_free releases just the node and the unique_ptr
  // keeps the reference.
  GList* objects = g_list_append(nullptr, collection.get());
  const int locked =
      secret_service_lock_sync(SECRET_SERVICE(service.get()), objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(locked, 1);
  ASSERT_TRUE(secret_collection_get_locked(SECRET_COLLECTION(collection.get())));

  const auto reached = store.reachable();
  EXPECT_TRUE(reached) << reached.error().message();
}

// A sign-in-like sequence: an old file token moved into the store, a new token saved, loaded again.
TEST_F(SecretServiceStoreTest, TokenAppearsInNoLogAndNoFile) {
  const std::string old_token = "tok-old-3f9a1c07", new_token = "tok-new-8d2e7b55";
  LogCapture logs;
  TempDir data;
  write_file(data / "jwt.txt", old_token + "\n");

  // The store is empty after SetUp, so this token can come only from jwt.txt, and it must come
  // back without the file's newline.
  ASSERT_EQ(auth::load_jwt(store_, data.path()), token(old_token));
  ASSERT_TRUE(auth::save_jwt(store_, data.path(), new_token));
  ASSERT_EQ(auth::load_jwt(store_, data.path()), token(new_token));

  for (const auto& token : {old_token, new_token}) {
    SCOPED_TRACE(token);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    // The data directory, and the whole throw-away home with the keyring's own (encrypted) files.
    EXPECT_EQ(files_containing(data.path(), token), std::vector<fs::path>{});
    EXPECT_EQ(files_containing(wrapper_env("QV_DESKTOP_TMP"), token), std::vector<fs::path>{});
  }
}

}  // namespace
}  // namespace qorv_vantora::testing
