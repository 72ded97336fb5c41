/*
 * Checks how JSON answers become typed records and how records become JSON text again. from_json
 * gives a result that tests false when the text does not fit the record, and to_json is compared
 * character by character, so key order and escaping count. The tests share no state and work on
 * literal texts alone.
 */
#include "engine/api_records.hpp"

#include <gtest/gtest.h>

namespace qorv_vantora::api {
namespace {

// An optional field reads as empty both when its key is absent and when it is null.
TEST(ApiRecords, AccountAnswer) {
  for (const char* text : {R"({"email":"a@b","status":"active","vantoraParentId":"p"})",
                           R"({"email":"a@b","status":"active","vantoraParentId":"p","vantoraParentName":null,"activatedAt":null})"}) {
    auto me = json::from_json<MeResponse>(text);
    ASSERT_TRUE(me) << text;
    EXPECT_EQ(me->vantoraParentId, "p");
    EXPECT_FALSE(me->vantoraParentName);
    EXPECT_FALSE(me->activatedAt);
  }
  // The time is signed, so a negative number must come through unchanged.
  auto negative = json::from_json<MeResponse>(R"({"email":"a","status":"s","vantoraParentId":"p","activatedAt":-7})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->activatedAt, -7);
  // "status" must be a string even though nobody reads it.
  EXPECT_FALSE(json::from_json<MeResponse>(R"({"email":"a","status":1,"vantoraParentId":"p"})"));
}

TEST(ApiRecords, CheckAndInitAnswers) {
  auto check = json::from_json<CheckResponse>(R"({"status":"pending"})");
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->jwt);
  EXPECT_FALSE(check->email);
  // An undeclared key is skipped together with its nested value, while a number for the string
  // videoId is refused, not converted.
  auto init = json::from_json<InitResponse>(R"({"endpoint":"https://t/u/1","videoId":"v","extra":{"k":[1]}})");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->endpoint, "https://t/u/1");
  EXPECT_FALSE(json::from_json<InitResponse>(R"({"endpoint":"e","videoId":5})"));
}

// One bad entry fails the list instead of being dropped: the second folder lacks project_name, so
// the valid first one is lost too. An empty array is a valid answer, null is not.
TEST(ApiRecords, ListsFailWhole) {
  auto empty = json::from_json<FoldersResponse>(R"({"folders":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->folders.empty());
  EXPECT_FALSE(json::from_json<FoldersResponse>(R"({"folders":null})"));
  EXPECT_FALSE(json::from_json<FoldersResponse>(
      R"({"folders":[{"id":"1","name":"n","path":"p","project_id":"x","project_name":"y"},)"
      R"({"id":"2","name":"n","path":"p","project_id":"x"}]})"));
}

// The input has its keys shuffled and extra ones added; the output follows the record's own order.
// Optional fields that never arrived are written as null, not left out.
TEST(ApiRecords, ListsForTheWindowKeepDeclaredKeysOnly) {
  auto uploads = json::from_json<UploadsResponse>(
      R"({"uploads":[{"extra":1,"createdAt":5,"status":"pending","id":3}]})");
  ASSERT_TRUE(uploads);
  EXPECT_EQ(json::to_json(uploads->uploads),
            R"([{"id":3,"title":null,"sizeBytes":null,"vantoraVideoId":null,"playLink":null,"status":"pending",)"
            R"("createdAt":5,"completedAt":null}])");
  auto folders = json::from_json<FoldersResponse>(
      R"({"folders":[{"project_name":"Й","zz":[],"project_id":"x","path":"/a","name":"n","id":"1"}]})");
  ASSERT_TRUE(folders);
  EXPECT_EQ(json::to_json(folders->folders),
            R"([{"id":"1","name":"n","path":"/a","project_id":"x","project_name":"Й"}])");
}

// The records are filled by position, so reordering their fields changes these bodies. In the raw
// strings a backslash is part of the JSON: the quote and the line feed must come out escaped,
// while Cyrillic stays as plain UTF-8.
TEST(ApiRecords, RequestBodies) {
  EXPECT_EQ(json::to_json(LinkRequest{"a@b.c", "n-1"}), R"({"email":"a@b.c","nonce":"n-1"})");
  EXPECT_EQ(json::to_json(FolderRequest{"id\"1", "Имя"}), R"({"parentId":"id\"1","parentName":"Имя"})");
  EXPECT_EQ(json::to_json(InitRequest{"a.mp4", 0, -1}), R"({"filename":"a.mp4","size":0,"mtime":-1})");
  EXPECT_EQ(json::to_json(DoneRequest{"v", "t\n"}), R"({"videoId":"v","title":"t\n"})");
}

}  // namespace
}  // namespace qorv_vantora::api
