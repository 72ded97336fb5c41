#include "engine/auth.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "contract/auth_contract.hpp"
#include "core/file_io.hpp"
#include "support/fake_credential_store.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {
namespace fs = std::filesystem;

INSTANTIATE_TEST_SUITE_P(Fake, AuthContract,
                         ::testing::Values(StoreUnderTest{
                             "InMemory", [] { return std::make_unique<FakeCredentialStore>(); }}),
                         store_name);

class AuthWithFake : public ::testing::Test {
 protected:
  FakeCredentialStore store_;
  TempDir dir_;
  fs::path token_file() const { return dir_ / "jwt.txt"; }
};

// A store failure is the operation's error, word for word, and nothing is lost.
TEST_F(AuthWithFake, StoreFailuresPassThroughAndLoseNothing) {
  const std::string locked = "Cannot create an item in a locked collection";
  struct Case {
    const char* name;
    void (FakeCredentialStore::*arm)(std::optional<std::string>);
    std::function<Status(FakeCredentialStore&, const fs::path&)> run;
  } cases[] = {
      {"load", &FakeCredentialStore::fail_lookup,
       [](auto& s, auto& d) -> Status {
         auto r = auth::load_jwt(s, d);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"save", &FakeCredentialStore::fail_store,
       [](auto& s, auto& d) { return auth::save_jwt(s, d, "tok-new"); }},
      {"clear", &FakeCredentialStore::fail_clear, [](auto& s, auto& d) { return auth::clear_jwt(s, d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.set_entry("tok-entry");
    write_file(token_file(), "tok-file");
    (store_.*c.arm)(locked);
    const Status result = c.run(store_, dir_.path());
    (store_.*c.arm)(std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), locked);
    EXPECT_EQ(store_.entry(), "tok-entry");
    EXPECT_EQ(read_file(token_file()), "tok-file");
  }
}

TEST_F(AuthWithFake, FileTokenIsStillGivenWhenTheStoreRefusesIt) {
  LogCapture logs;
  write_file(token_file(), "tok-file-secret\n");
  store_.fail_store("Cannot create an item in a locked collection");

  EXPECT_EQ(auth::load_jwt(store_, dir_.path()), token("tok-file-secret"));
  EXPECT_EQ(read_file(token_file()), "tok-file-secret\n");
  EXPECT_EQ(store_.entry(), std::nullopt);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Cannot create an item in a locked collection"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("tok-file-secret"), std::string::npos) << lines[0];
}

// A token is sent as a header value: CR, LF or NUL inside it would inject headers, so it is never
// stored, neither from a sign-in nor when moved out of the old file.
TEST_F(AuthWithFake, TokenWithLineBreakOrNulIsNeverStored) {
  const std::string refused = "the session token contains a line break or NUL character; it was not stored";
  for (const std::string& bad : {std::string("tok\r\nX-Injected: 1"), std::string("tok\nx"), std::string("tok\rx"),
                                 std::string("tok\0x", 5)}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    store_.set_entry("tok-old");
    const Status saved = auth::save_jwt(store_, dir_.path(), bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), refused);
    EXPECT_EQ(store_.entry(), "tok-old");

    store_.set_entry(std::nullopt);
    LogCapture logs;
    write_file(token_file(), "  " + bad + "\n");
    EXPECT_EQ(auth::load_jwt(store_, dir_.path()), token(bad));  // found, but left where it was
    EXPECT_EQ(store_.entry(), std::nullopt);
    EXPECT_TRUE(fs::exists(token_file()));
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(bad), std::string::npos) << line;
  }
}

TEST_F(AuthWithFake, EntryThatIsNotUtf8IsAnError) {
  store_.set_entry("tok\xc3");
  const auto loaded = auth::load_jwt(store_, dir_.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), file_io::os_error_text(EILSEQ));
}

// A sign-out that comes while a load is moving the old file's token into the store must not be
// undone by that move.
TEST_F(AuthWithFake, SignOutDuringTheMoveIsNotUndone) {
  write_file(token_file(), "tok-file");
  std::promise<void> signed_out;
  auto signed_out_done = signed_out.get_future();
  std::jthread sign_out;
  store_.on_store([&] {
    store_.on_store(nullptr);
    sign_out = std::jthread([&] {
      EXPECT_TRUE(auth::clear_jwt(store_, dir_.path()));
      signed_out.set_value();
    });
    // Leave the sign-out room to run now; it has to wait for the load instead.
    signed_out_done.wait_for(std::chrono::milliseconds(200));
  });

  EXPECT_EQ(auth::load_jwt(store_, dir_.path()), token("tok-file"));
  sign_out.join();
  EXPECT_EQ(store_.entry(), std::nullopt);
  EXPECT_FALSE(fs::exists(token_file()));
}

}  // namespace
}  // namespace qorv_vantora::testing
