// The update endpoint's answer read for one platform, and the version order that decides whether
// a release is offered.

#include "shell/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorv_vantora::shell {
namespace {

// Uses EXPECT because ASSERT needs a function that returns void. A text that does not parse fails
// the test and yields a default Version, so the caller can go on without reading an empty result.
Version version(std::string_view text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(Version{});
}

TEST(UpdateVersionOrder, FollowsSemanticVersionPrecedence) {
  // Each is lower than the next, as the semantic-versioning rules list them.
  const std::vector<std::string> ascending = {
      "0.2.9",      "0.3.0-alpha",  "0.3.0-alpha.1", "0.3.0-alpha.beta",
      "0.3.0-beta", "0.3.0-beta.2", "0.3.0-beta.11", "0.3.0-rc.1",
      "0.3.0",      "0.3.1",        "0.10.0",        "1.0.0",
      "2.0.0",      "10.0.0",
  };
  // Compares each version with each, itself included, in both directions: 14 entries make 196
  // pairs. So an order that holds one way round but not the other is caught too.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const int c = compare_versions(version(ascending[i]), version(ascending[j]));
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  EXPECT_EQ(compare_versions(version("0.3.0+build.7"), version("0.3.0")), 0)
      << "build metadata does not count";
}

// 2024 is a leap year and 2023 is not, hence February 29 in both lists. Second 60 is allowed for
// leap seconds, and lower-case t and z count as well.
TEST(UpdateDate, Rfc3339DateTimesOnly) {
  for (const char* good : {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-02-29T00:00:00.123456+02:00",
                           "2023-12-31T23:59:60-05:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // The whole text has to match: a trailing space, a fraction point without digits, an offset
  // without its colon or a missing offset is enough for a refusal.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01T12:30:00", "2024-05-01 12:30:00Z", "2023-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:30:00.Z", "2024-05-01T12:30:00+0200",
        "2024-05-01T12:30:00Z ", "May 1, 2024"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

// The key looked up in the manifest's "platforms" table, and the name given in the "no update for"
// error.
constexpr std::string_view kPlatform = "linux-x86_64";
// The same text as in the JSON bodies below: the reader must hand the signature on exactly as the
// manifest has it.
constexpr std::string_view kSig = "c2lnbmF0dXJl";

TEST(UpdateManifest, OffersOnlyAReleaseAboveTheRunningVersion) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> offered;  // the version, when one is offered
  };
  // Completes the object that each body opens, so those rows differ in their version alone.
  const std::string tail = R"(,"url":"https://u.test/a.gz","signature":"c2lnbmF0dXJl"})";
  const Case cases[] = {
      {"newer", R"({"version":"0.4.0")" + tail, "0.4.0"},
      {"leading v", R"({"version":"v0.3.1")" + tail, "0.3.1"},
      {"equal", R"({"version":"0.3.0")" + tail, std::nullopt},
      {"equal but for build metadata", R"({"version":"0.3.0+7")" + tail, std::nullopt},
      {"pre-release of the running version", R"({"version":"0.3.0-rc.1")" + tail, std::nullopt},
      {"older", R"({"version":"0.2.9")" + tail, std::nullopt},
      // Nothing to download is needed for a release that is not offered.
      {"older without a download", R"({"version":"0.1.0"})", std::nullopt},
  };
  // Two layers are checked. The read itself must succeed, as an older or equal release is not an
  // error; the optional inside then tells whether a release is offered. The offered version is
  // compared in its normal form, so "v0.3.1" comes back as "0.3.1".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_update_manifest(c.body, version("0.3.0"), kPlatform);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ(to_string((*read)->version), *c.offered);
    }
  }
}

// The first manifest has both a download of its own and an entry for this platform, and the
// release's own pair wins. The second has only the table, so the entry under kPlatform is taken.
TEST(UpdateManifest, TakesTheDownloadOfTheReleaseOrOfThisPlatform) {
  auto own = read_update_manifest(
      R"({"version":"0.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z","url":"https://u.test/a.gz",)"
      R"("signature":"c2lnbmF0dXJl","platforms":{"linux-x86_64":{"url":"https://u.test/b.gz","signature":"b3RoZXI="}}})",
      version("0.3.0"), kPlatform);
  // Needs both a successful read and an offer; the message tells the two failures apart, with
  // "none" for a read that offered nothing.
  ASSERT_TRUE(own && *own) << (own ? "none" : own.error().message());
  EXPECT_EQ((*own)->url, "https://u.test/a.gz");
  EXPECT_EQ((*own)->signature, kSig);
  EXPECT_EQ((*own)->notes, "Fixes");
  EXPECT_EQ((*own)->pub_date, "2024-05-01T12:00:00Z");

  // Other platforms' entries are no concern, even when incomplete.
  auto table = read_update_manifest(
      R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"https://u.test/mac.gz"},)"
      R"("linux-x86_64":{"url":"http://u.test/linux.gz","signature":"c2lnbmF0dXJl","size":5}}})",
      version("0.3.0"), kPlatform);
  ASSERT_TRUE(table && *table) << (table ? "none" : table.error().message());
  // Plain http is accepted as well as https, and the extra "size" field does not disturb the
  // reading.
  EXPECT_EQ((*table)->url, "http://u.test/linux.gz");
  EXPECT_EQ((*table)->signature, kSig);
  // Notes and date are optional: when left out they stay unset instead of becoming empty strings.
  EXPECT_EQ((*table)->notes, std::nullopt);
  EXPECT_EQ((*table)->pub_date, std::nullopt);
}

// Version 0.4.0 without a download is an error, while 0.1.0 without one passed above, since only a
// release to be offered needs a download. A url without a signature is reported as a missing
// field, not as "no update". Column 13 in the third row is the closing brace, where the missing
// version becomes certain.
TEST(UpdateManifest, AnythingElseFailsWithAClearText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid update manifest: EOF while parsing a value at line 1 column 0"},
      {"[1]", "invalid update manifest: invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"({"notes":"x"})", "invalid update manifest: missing field `version` at line 1 column 13"},
      {R"({"version":"0.4"})", "invalid update manifest: invalid version \"0.4\""},
      {R"({"version":"0.4.0","pub_date":"yesterday","url":"https://u.test/a","signature":"x"})",
       "invalid update manifest: pub_date \"yesterday\" is not an RFC 3339 date-time"},
      {R"({"version":"0.4.0"})", "no update for linux-x86_64"},
      {R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"https://u.test/a","signature":"x"}}})",
       "no update for linux-x86_64"},
      {R"({"version":"0.4.0","url":"https://u.test/a"})",
       "invalid update manifest: missing field `signature`"},
      {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"signature":"x"}}})",
       "invalid update manifest: missing field `url` in platforms.linux-x86_64"},
      {R"({"version":"0.4.0","url":"file:///tmp/a.gz","signature":"x"})",
       "invalid update manifest: the update's url is not an http or https address: file:///tmp/a.gz"},
  };
  // The texts are compared whole, positions included, so a change of wording in the reader has to
  // be repeated in this table.
  for (const auto& [body, text] : cases) {
    auto read = read_update_manifest(body, version("0.3.0"), kPlatform);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message(), text) << body;
  }
}

}  // namespace
}  // namespace qorv_vantora::shell
