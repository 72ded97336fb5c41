/*
 * Runs the pure path rules of the watcher over tables of path texts: whether a path is a video,
 * whether it is hidden, its key, its display name and its title. No test creates a file, so the
 * results hang on the text alone. Bytes that are not UTF-8 are among the cases, because a path may
 * hold any byte while the produced texts carry U+FFFD in their place.
 */
#include "engine/classify.hpp"

#include <gtest/gtest.h>

namespace qorv_vantora::watcher {
namespace {

using std::filesystem::path;

// The extension is taken from the final component, without regard to case and ignoring a trailing
// slash. A name that is only a leading dot and letters (".mp4") has none, while "..mp4" has one.
// Stray bytes before the last dot do no harm; within the extension they spoil the match.
TEST(IsVideo, ExtensionsAndNames) {
  const struct {
    std::string p;
    bool video;
  } cases[] = {
      {"/r/a.mp4", true},      {"/r/a.MP4", true},       {"/r/a.Mov", true},      {"/r/a.mkv", true},
      {"/r/a.m4v", true},      {"/r/a.webm", true},      {"/r/a.b.WebM", true},   {"/r/a.mpeg", false},
      {"/r/a.part", false},    {"/r/a.", false},         {"/r/a", false},         {"/r/.mp4", false},
      {"/r/..mp4", true},      {"/r/a.mp4/", true},      {"/r/..", false},        {"/", false},
      {"", false},             {"a.mp4", true},          {"/r/a.mp4x", false},    {"/r/a.mp", false},
      {"/r/a.\xFFmp4", false}, {"/r/\xFF\xFE.mp4", true}, {"/r/a.m\xC3\xA9" "4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_video(path(c.p)), c.video) << c.p;
}

// One matching component anywhere hides the whole path, folders above the watched one included.
// Prefixes need their last character ("temp_", not "temp") and case counts. "." and ".." match as
// names with a leading dot, so a path such as "./clip.mp4" is hidden too.
TEST(IsHidden, ComponentRules) {
  const struct {
    std::string p;
    bool hidden;
  } cases[] = {
      {"/w/clip.mp4", false},
      {"/w/_drafts/clip.mp4", true},
      {"/w/.cache/clip.mp4", true},
      {"/w/temp_x/clip.mp4", true},
      {"/w/Temp_x/clip.mp4", false},
      {"/.home/w/clip.mp4", true},
      {"/_w/clip.mp4", true},
      {"/w/~$clip.mp4", true},
      {"/w/clip.mp4.tmp", true},
      {"/w/clip.TMP", false},
      {"/w/clip.part", true},
      {"/w/temp_", true},
      {"/w/temporary_", true},
      {"/w/temporary_x.mp4", true},
      {"/w/~", false},
      {"/w/temp", false},
      {"/w/temporary", false},
      {"/w/part", false},
      {"/w/tmp", false},
      {"/w/.tmp", true},
      {"/w/_", true},
      {"/w/./clip.mp4", true},
      {"/w/../clip.mp4", true},
      {"./clip.mp4", true},
      {"//w///clip.mp4//", false},
      {"/w/\xFF_x/clip.mp4", false},
      {"/w/_\xFF/clip.mp4", true},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hidden_or_underscore(path(c.p)), c.hidden) << c.p;
}

TEST(FileKey, JoinsPathSizeAndTime) {
  EXPECT_EQ(file_key("/w/a.mp4", 1048576, 1700000000000), "/w/a.mp4::1048576::1700000000000");
  EXPECT_EQ(file_key("/w/a.mp4", 0, 0), "/w/a.mp4::0::0");
  // The extremes show that size is printed as unsigned and time as signed, both in full 64 bits.
  EXPECT_EQ(file_key("/w/a.mp4", UINT64_MAX, INT64_MIN), "/w/a.mp4::18446744073709551615::-9223372036854775808");
  EXPECT_EQ(file_key("/w/\xFF.mp4", 1, -5), "/w/\xEF\xBF\xBD.mp4::1::-5");
  // Two texts for one file are two keys: nothing is resolved.
  EXPECT_NE(file_key("/w/a.mp4", 1, 1), file_key("/w/link/../a.mp4", 1, 1));
}

TEST(FilenameOf, FinalComponent) {
  const struct {
    std::string p, name;
  } cases[] = {
      {"/w/a.mp4", "a.mp4"}, {"a.mp4", "a.mp4"}, {"/w/a.mp4/", "a.mp4"}, {"/", ""},
      {"", ""},              {"/w/..", ""},      {"/w/\xFFx.mp4", "\xEF\xBF\xBDx.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(filename_of(path(c.p)), c.name) << c.p;
}

// The parent folder's name is read by byte position: 0-9 date, 10 a space, 11-15 hour and minute,
// 16-18 skipped, the rest from 19. So "2024-05-17 14-03-59 Weekly sync" gives the date, "14:03"
// and "Weekly sync". White space before the rest is dropped, after it kept. Anything that does not
// fit falls back to the file name.
TEST(TitleFor, DateTimeParentFolder) {
  const struct {
    std::string p, title;
  } cases[] = {
      {"/r/2024-05-17 14-03-59 Weekly sync/a.mp4", "2024-05-17 14:03 Weekly sync"},
      {"/r/2024-05-17 14-03-59/a.mp4", "2024-05-17 14:03"},
      {"/r/2024-05-17 14-03-59   /a.mp4", "2024-05-17 14:03"},
      {"/r/2024-05-17 14-03-59\tNotes/a.mp4", "2024-05-17 14:03 Notes"},
      {"/r/2024-05-17 14-03-59Notes/a.mp4", "2024-05-17 14:03 Notes"},
      {"/r/2024-05-17 14-03-59 Notes  /a.mp4", "2024-05-17 14:03 Notes  "},
      {"/r/2024-05-17 14-03-59\xE3\x80\x80Notes/a.mp4", "2024-05-17 14:03 Notes"},  // U+3000 is white space
      {"/r/2024-05-17 14.03-59 x/a.mp4", "a.mp4"},
      {"/r/2024-05-17_14-03-59 x/a.mp4", "a.mp4"},
      {"/r/2024-05-17 1a-03-59 x/a.mp4", "a.mp4"},
      {"/r/2024-05-17 14-03-5/a.mp4", "a.mp4"},
      {"/r/---------- 00-00-00/a.mp4", "---------- 00:00"},
      {"/r/2024-05-17 14-03-\xD0\x99x/a.mp4", "2024-05-17 14:03 x"},   // bytes 16-18 are anything
      {"/r/2024-05-17 14-03-5\xD0\x99x/a.mp4", "a.mp4"},  // byte 19 inside a character
      {"/r/Мои записи экрана/a.mp4", "a.mp4"},
      {"/a.mp4", "a.mp4"},
      {"a.mp4", "a.mp4"},
      {"/r/2024-05-17 14-03-59 x/", "2024-05-17 14-03-59 x"},
      {"/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_for(path(c.p)), c.title) << c.p;
}

}  // namespace
}  // namespace qorv_vantora::watcher
