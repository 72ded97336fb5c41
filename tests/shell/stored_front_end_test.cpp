/*
 * Tests the front end's stored file table, comparing the default tables with the build output
 * under QV_UI_OUT and hand-made tables with small known cases. A default-constructed
 * StoredFrontEnd is checked for content, stream window, exact path matching and script hashes.
 * Damaged streams and page hashes are tried by handing it a StoredTables instead. Expected
 * contents and script hashes are worked out from the built files, so a table that no longer
 * matches the build fails.
 */
#include "shell/stored_front_end.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "support/test_support.hpp"

namespace qorv_vantora::shell {
namespace {

namespace fs = std::filesystem;

// The front end's build output the table was made from, by URL path.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  const fs::path dir = QV_UI_OUT;
  // A file at assets/a.js below the folder gets the key "/assets/a.js"; generic_string() keeps the
  // separators as slashes, which the lookups need.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files["/" + e.path().lexically_relative(dir).generic_string()] = testing::read_file(e.path());
  return files;
}

// The built script of a chunk name: "/assets/<name>-<hash>.js".
std::string script_path(std::string_view name) {
  std::vector<std::string> found;
  // The name is matched as a prefix up to its hyphen, so a chunk called index-extra would also
  // match index; the count below must be one to rule that out.
  for (const auto& [path, bytes] : built_files())
    if (path.starts_with("/assets/" + std::string(name) + "-") && path.ends_with(".js")) found.push_back(path);
  EXPECT_EQ(found.size(), 1u) << name;
  return found.empty() ? std::string() : found.front();
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // 32 bytes encode to 4 * 11 = 44 characters, and EVP_EncodeBlock adds a NUL, hence 45. The
  // string below takes just the 44.
  unsigned char base64[45];
  EVP_EncodeBlock(base64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), 44) + "'";
}

// The window size a stream declares in its first bits (RFC 7932, section 9.1).
int window_bits(std::span<const std::uint8_t> stream) {
  // The stream must not be empty. For 0x0B the low bit is 1 and the next three bits give n = 5, so
  // the result is 17 + 5 = 22.
  const std::uint8_t b = stream[0];
  if ((b & 1) == 0) return 16;
  if (const int n = (b >> 1) & 7; n != 0) return 17 + n;
  // With n = 0 the next three bits decide: 0 means 17, and 2 to 7 mean 10 to 15.
  const int m = (b >> 4) & 7;
  return m == 0 ? 17 : 8 + m;
}

TEST(StoredFrontEnd, HoldsExactlyTheBuildOutput) {
  const StoredFrontEnd front_end;
  const auto files = built_files();
  // Without this, an empty output folder would match an empty table and the test would pass.
  ASSERT_TRUE(files.contains("/index.html"));

  std::vector<std::string> listed, expected;
  for (const auto& f : front_end.list()) listed.emplace_back(f.path);
  for (const auto& [path, bytes] : files) expected.push_back(path);
  EXPECT_EQ(listed, expected);  // the same set, in byte order of the paths

  for (const auto& [path, bytes] : files) {
    const auto got = front_end.lookup(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->size(), bytes.size()) << path;
    EXPECT_TRUE(*got == bytes) << path;
  }
}

TEST(StoredFrontEnd, StreamsDeclareA22BitWindow) {
  for (const auto& f : StoredFrontEnd().list()) {
    ASSERT_FALSE(f.brotli.empty()) << f.path;
    EXPECT_EQ(window_bits(f.brotli), 22) << f.path;
  }
}

TEST(StoredFrontEnd, OnlyExactPathsMatch) {
  const StoredFrontEnd front_end;
  ASSERT_TRUE(front_end.lookup("/index.html"));
  std::string main_upper = script_path("index");
  for (char& c : main_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The last entry is 12 characters long, the 11 of the real path and a NUL; without the explicit
  // length the string would end before the NUL and match.
  const std::string misses[] = {
      "index.html",      "/INDEX.HTML",   "/Index.html",         "/index.htm",         "/index.html/",
      "//index.html",    "/index.html ",  "/./index.html",       "/index.html?v=1",    "",
      "/",               "/assets",       "/assets/",            "/assets/missing.js", main_upper,
      std::string("/index.html\0", 12),
  };
  for (const auto& path : misses) EXPECT_FALSE(front_end.lookup(path)) << '"' << path << '"';
}

TEST(StoredFrontEnd, DamagedStreamsGiveNothing) {
  const auto page = StoredFrontEnd().list();
  const auto it = std::ranges::find(page, std::string_view("/index.html"), &StoredFile::path);
  ASSERT_NE(it, page.end());
  const std::vector<std::uint8_t> good(it->brotli.begin(), it->brotli.end());
  ASSERT_GT(good.size(), 2u);
  const auto prefix = [&](size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  // In path order, as a table must be; each path names its fault.
  const auto cut_in_half = prefix(good.size() / 2);
  const auto empty = prefix(0);
  const auto short_by_one = prefix(good.size() - 1);
  auto trailing_byte = good;
  trailing_byte.push_back(0);
  auto bad_window = good;
  // 0x11 has low bit 1, then three zero bits, then 001: n = 0 and m = 1 in the terms of
  // window_bits().
  bad_window[0] = 0x11;  // the window code reserved for large-window streams
  const StoredFile files[] = {
      {"/bad-window", bad_window},   {"/cut-in-half", cut_in_half}, {"/empty", empty},
      {"/good", good},               {"/good/", good},              {"/short-by-one", short_by_one},
      {"/trailing-byte", trailing_byte},
  };
  const StoredFrontEnd front_end(StoredTables{files, {}, {}});

  for (const auto& f : files) {
    if (f.path.starts_with("/good")) {
      EXPECT_EQ(front_end.lookup(f.path), StoredFrontEnd().lookup("/index.html")) << f.path;
    } else {
      EXPECT_FALSE(front_end.lookup(f.path)) << f.path;
    }
  }
}

TEST(StoredFrontEnd, ScriptHashesInTheirFixedOrder) {
  const StoredFrontEnd front_end;
  std::vector<std::string> expected;
  for (const auto name : {"opener", "process", "index", "dialog", "updater"}) {
    const auto script = front_end.lookup(script_path(name));
    ASSERT_TRUE(script) << name;
    expected.push_back(sha256_source(*script));
  }
  for (const auto page : {"/index.html", "/no-such-page.html"}) {
    const auto hashes = front_end.script_hashes(page);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected) << page;
  }
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& h : expected) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(StoredFrontEnd, PageHashesComeBeforeTheScriptHashes) {
  const std::string_view scripts[] = {"'sha256-s1'", "'sha256-s2'"};
  const std::string_view inline_scripts[] = {"'sha256-p1'"};
  const PageHashes pages[] = {{"/page.html", inline_scripts}};
  const StoredFrontEnd front_end(StoredTables{{}, scripts, pages});

  using Hashes = std::vector<std::string_view>;
  EXPECT_EQ(front_end.script_hashes("/page.html"), (Hashes{"'sha256-p1'", "'sha256-s1'", "'sha256-s2'"}));
  EXPECT_EQ(front_end.script_hashes("/other.html"), (Hashes{"'sha256-s1'", "'sha256-s2'"}));
  // Having page hashes doesn't make a page a file: the file table here is empty.
  EXPECT_FALSE(front_end.lookup("/page.html"));
}

}  // namespace
}  // namespace qorv_vantora::shell
