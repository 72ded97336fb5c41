/*
 * Checks the token functions against whichever credential store the suite is instantiated with,
 * looking at both what they return and what they leave behind. Cases build a Fresh, put a token in
 * the store, in the file, in both or in neither, make the call, and then read the store and the
 * directory directly. A load can itself change both places, so the order of checks matters.
 */
#include "contract/auth_contract.hpp"

#include <cerrno>

#include "core/file_io.hpp"
#include "engine/auth.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora::testing {
namespace {
namespace fs = std::filesystem;

// A fresh store entry and data directory for every case.
class Fresh {
 public:
  // A store such as the Secret Service keeps its entry after this object is gone, so leftovers of
  // an earlier case or run are cleared first.
  explicit Fresh(const StoreUnderTest& param) : store_(param.make()) {
    EXPECT_TRUE(store_->clear()) << "the store could not be emptied before the case";
  }
  ~Fresh() { (void)store_->clear(); }
  CredentialStore& store() { return *store_; }
  const fs::path& data() const { return dir_.path(); }
  fs::path token_file() const { return dir_ / "jwt.txt"; }
  // Gives the stored text untrimmed. A failed lookup also comes back as nullopt, but it has
  // recorded a test failure by then, so a case expecting no entry cannot pass on it.
  std::optional<std::string> entry() {
    auto e = store_->lookup();
    EXPECT_TRUE(e) << e.error().message();
    return e ? *e : std::nullopt;
  }

 private:
  std::unique_ptr<CredentialStore> store_;
  TempDir dir_;
};

enum class File { absent, text, directory };

struct LoadCase {
  const char* name;
  std::optional<std::string> entry;  // saved before the load
  File file;
  std::string content;  // of "jwt.txt" when it is a text file
  LoadedToken expect;
  // What the load leaves behind.
  bool file_stays;
  std::optional<std::string> entry_after;
};

TEST_P(AuthContract, Load) {
  const LoadedToken not_utf8 = std::unexpected(Error(file_io::os_error_text(EILSEQ)));
  const LoadedToken is_dir = std::unexpected(Error(file_io::os_error_text(EISDIR)));
  // In the two entry columns {} is nullopt, no entry at all, unlike the blank entry " \t", which
  // is really saved.
  const LoadCase cases[] = {
      {"entry wins over file", "tok-entry", File::text, "tok-file", token("tok-entry"), true, "tok-entry"},
      {"entry wins, file not read", "tok-entry", File::directory, "", token("tok-entry"), true, "tok-entry"},
      {"entry trimmed", "\t tok-entry \u2028\u3000", File::absent, "", token("tok-entry"), false,
       "\t tok-entry \u2028\u3000"},
      {"blank entry counts as none", " \t", File::text, "tok-file", token("tok-file"), false, "tok-file"},
      {"file with line feed", {}, File::text, "tok-file\n", token("tok-file"), false, "tok-file"},
      {"file with Unicode spaces",
       {},
       File::text,
       "\u00A0\u2003 tok-file\u3000\r\n\u0085",
       token("tok-file"),
       false,
       "tok-file"},
      {"inner spaces kept", {}, File::text, " tok a\u00A0b ", token("tok a\u00A0b"), false, "tok a\u00A0b"},
      {"empty file", {}, File::text, "", no_token(), true, {}},
      {"whitespace-only file", {}, File::text, " \n\t\u2028\u205F\v\f", no_token(), true, {}},
      {"no entry, no file", {}, File::absent, "", no_token(), false, {}},
      {"file not UTF-8", {}, File::text, "tok\xff\xfe", not_utf8, true, {}},
      {"directory named jwt.txt", {}, File::directory, "", is_dir, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh s(GetParam());
    if (c.entry) {
      ASSERT_TRUE(auth::save_jwt(s.store(), s.data(), *c.entry));
    }
    if (c.file == File::text) write_file(s.token_file(), c.content);
    // A directory under this name makes reading it fail with EISDIR, so a load that succeeds
    // beside it must have used the entry alone.
    if (c.file == File::directory) fs::create_directory(s.token_file());

    EXPECT_EQ(auth::load_jwt(s.store(), s.data()), c.expect);
    EXPECT_EQ(fs::exists(s.token_file()), c.file_stays);
    // A file that stays must keep its bytes: "tok\xff\xfe" is refused as not UTF-8 and is still
    // there unchanged.
    if (c.file == File::text && c.file_stays) {
      EXPECT_EQ(read_file(s.token_file()), c.content);
    }
    EXPECT_EQ(s.entry(), c.entry_after);
  }
}

TEST_P(AuthContract, TokenMovedFromFileIsLoadedFromTheStoreNext) {
  Fresh s(GetParam());
  write_file(s.token_file(), "tok-old\n");
  ASSERT_EQ(auth::load_jwt(s.store(), s.data()), token("tok-old"));
  // With the file gone, the second load can only get its token from the store.
  ASSERT_FALSE(fs::exists(s.token_file()));
  EXPECT_EQ(auth::load_jwt(s.store(), s.data()), token("tok-old"));
}

TEST_P(AuthContract, SaveStoresTheTextUnchangedAndReplacesTheEntry) {
  Fresh s(GetParam());
  const fs::path missing_dir = s.data() / "not-created";
  ASSERT_TRUE(auth::save_jwt(s.store(), missing_dir, "tok-1"));
  EXPECT_EQ(auth::load_jwt(s.store(), missing_dir), token("tok-1"));
  // Trimming happens on loading, not on saving: the entry reads " tok-2\t", the load gives
  // "tok-2".
  ASSERT_TRUE(auth::save_jwt(s.store(), missing_dir, " tok-2\t"));
  EXPECT_EQ(s.entry(), " tok-2\t");
  EXPECT_EQ(auth::load_jwt(s.store(), missing_dir), token("tok-2"));
  EXPECT_FALSE(fs::exists(missing_dir)) << "saving touched the data directory";
}

TEST_P(AuthContract, ClearRemovesEntryAndFile) {
  struct Case {
    const char* name;
    bool entry, file;
  } cases[] = {{"nothing stored", false, false},
               {"entry only", true, false},
               {"file only", false, true},
               {"entry and file", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh s(GetParam());
    if (c.entry) {
      ASSERT_TRUE(auth::save_jwt(s.store(), s.data(), "tok-entry"));
    }
    if (c.file) write_file(s.token_file(), "tok-file");
    const auto cleared = auth::clear_jwt(s.store(), s.data());
    ASSERT_TRUE(cleared) << cleared.error().message();
    // Both places are checked before the load below, since a load moves a leftover file's token
    // into the store and deletes the file, which would blur what the clear had missed.
    EXPECT_EQ(s.entry(), std::nullopt);
    EXPECT_FALSE(fs::exists(s.token_file()));
    EXPECT_EQ(auth::load_jwt(s.store(), s.data()), no_token());
  }
}

TEST_P(AuthContract, ClearReportsTheFileErrorAfterTheEntryIsGone) {
  Fresh s(GetParam());
  ASSERT_TRUE(auth::save_jwt(s.store(), s.data(), "tok-entry"));
  // The directory makes the file half of the clear fail; the entry half must still have been done.
  fs::create_directory(s.token_file());
  const auto cleared = auth::clear_jwt(s.store(), s.data());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message(), file_io::os_error_text(EISDIR));
  EXPECT_EQ(s.entry(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(s.token_file()));
}

}  // namespace
}  // namespace qorv_vantora::testing
