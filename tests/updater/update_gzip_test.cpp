// Unpacking the update file: gzip members in blocks, and the damage that must stop an install.

#include "shell/update_gzip.hpp"

#include <gtest/gtest.h>

#include "updater/signing.hpp"

namespace qorv_vantora::shell {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Joins the blocks in the order they arrive and counts them if asked. On an error the part already
// unpacked is dropped, so callers see either the whole text or the error.
Result<std::string> unpack(std::string_view packed, size_t* blocks = nullptr) {
  std::string out;
  Status s = gunzip(bytes_of(packed), [&](std::span<const char> block) -> Status {
    out.append(block.data(), block.size());
    if (blocks) ++*blocks;
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return out;
}

TEST(UpdateGzip, UnpacksOneMemberOrSeveralInBlocks) {
  const std::string big = testing::noise(1'000'000);
  size_t blocks = 0;
  auto one = unpack(testing::gzip(big), &blocks);
  ASSERT_TRUE(one) << one.error().cause();
  EXPECT_EQ(*one, big);
  EXPECT_GT(blocks, 10u) << "handed over block by block";

  // Gzip files may be joined end to end; the contents must come out as one text, without stopping
  // after the first member.
  auto two = unpack(testing::gzip("first ") + testing::gzip("second"));
  ASSERT_TRUE(two) << two.error().cause();
  EXPECT_EQ(*two, "first second");

  auto empty = unpack(testing::gzip(""));
  ASSERT_TRUE(empty) << empty.error().cause();
  EXPECT_EQ(*empty, "");
}

// The cut of 10 bytes takes the 8-byte trailer with checksum and length, and 2 bytes of the
// compressed data. The flipped bit is in the middle, far from header and trailer. Each kind of
// damage gives the same message.
TEST(UpdateGzip, DamageIsRefused) {
  const std::string packed = testing::gzip(testing::noise(100'000));
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x10;
  const std::pair<const char*, std::string> cases[] = {
      {"nothing", ""},
      {"not gzip", "plain text, not packed"},
      {"cut short", packed.substr(0, packed.size() - 10)},
      {"a flipped bit", flipped},
      {"bytes after the member", packed + "trailing"},
  };
  for (const auto& [what, data] : cases) {
    auto out = unpack(data);
    ASSERT_FALSE(out) << what;
    EXPECT_EQ(out.error().message(), "the update file is not valid gzip data") << what;
  }
}

TEST(UpdateGzip, TheWritersErrorStopsIt) {
  int calls = 0;
  // The packed temporary lives until the end of this full expression, so the span into it stays
  // valid throughout gunzip.
  Status s = gunzip(bytes_of(testing::gzip(testing::noise(500'000))), [&](std::span<const char>) -> Status {
    ++calls;
    return fail("disk full");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "disk full");
  // 500,000 bytes would take further blocks; a count of one shows that nothing is handed over
  // after the writer has failed.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qorv_vantora::shell
