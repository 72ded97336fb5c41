// The reading rules, shown on the records that use them.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "engine/api_records.hpp"
#include "engine/state.hpp"

namespace qorv_vantora {
namespace {

using api::CheckResponse;
using api::DoneResponse;
using api::FoldersResponse;
using api::InitResponse;
using api::MeResponse;
using api::UploadsResponse;

// A text that parses yields "(parsed)", which equals none of the expected messages, so an
// unexpected success shows up as a plain mismatch.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? std::string("(parsed)") : r.error().message();
}

TEST(JsonReader, ErrorForms) {
  // `read` points to error_of instantiated for one record type, which lets a single table cover
  // several records. A record may also be given as an array of its fields in order, which is why
  // "[]" is reported as a wrong length and not as a wrong type.
  const struct {
    std::string (*read)(std::string_view);
    std::string text, message;
  } cases[] = {
      {error_of<MeResponse>, R"({"email":"a","status":"s"})", "missing field `vantoraParentId` at line 1 column 26"},
      {error_of<DoneResponse>, R"({"playLink":"a","playLink":"a"})", "duplicate field `playLink` at line 1 column 27"},
      {error_of<DoneResponse>, R"({"playLink":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {error_of<DoneResponse>, R"({"playLink":null})", "invalid type: null, expected a string at line 1 column 16"},
      {error_of<DoneResponse>, R"({"playLink":true})", "invalid type: boolean `true`, expected a string at line 1 column 16"},
      {error_of<DoneResponse>, R"("x")", "invalid type: string \"x\", expected struct DoneResponse at line 1 column 3"},
      {error_of<MeResponse>, R"({"email":"a","status":"s","vantoraParentId":"p","activatedAt":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 65"},
      {error_of<MeResponse>, R"({"email":"a","status":"s","vantoraParentId":"p","activatedAt":"1"})",
       "invalid type: string \"1\", expected i64 at line 1 column 65"},
      {error_of<UploadsResponse>, R"({"uploads":[{"id":18446744073709551615,"status":"s","createdAt":1}]})",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 38"},
      {error_of<PersistedState>, R"({"uploaded":{"k":{"path":"p","size":-1,"mtime_ms":1,"video_id":"v","play_link":"l","title":"t","uploaded_at_ms":1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 38"},
      {error_of<DoneResponse>, "[]", "invalid length 0, expected struct DoneResponse with 1 element at line 1 column 2"},
      {error_of<MeResponse>, R"(["a","s"])", "invalid length 2, expected struct MeResponse with 5 elements at line 1 column 9"},
      {error_of<InitResponse>, R"(["e","v","x"])", "trailing characters at line 1 column 9"},
      {error_of<DoneResponse>, R"({"playLink":"a"} x)", "trailing characters at line 1 column 18"},
      {error_of<DoneResponse>, "", "EOF while parsing a value at line 1 column 0"},
      {error_of<DoneResponse>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {error_of<DoneResponse>, R"({"playLink":"a")", "EOF while parsing an object at line 1 column 15"},
      {error_of<FoldersResponse>, R"({"folders":[)", "EOF while parsing a list at line 1 column 12"},
      {error_of<FoldersResponse>, R"({"folders":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {error_of<PersistedState>, R"({"uploaded":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
      {error_of<DoneResponse>, "{\n  \"playLink\": \"a\",\n}", "trailing comma at line 3 column 1"},
      {error_of<DoneResponse>, R"({"playLink":"a\q"})", "invalid escape at line 1 column 16"},
      {error_of<DoneResponse>, "{\"playLink\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {error_of<DoneResponse>, R"({"playLink":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {error_of<DoneResponse>, R"({"playLink":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 25"},
      {error_of<DoneResponse>, R"({"playLink":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 19"},
      {error_of<DoneResponse>, "{\"playLink\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 14"},
      {error_of<DoneResponse>, "\xEF\xBB\xBF{\"playLink\":\"a\"}", "expected value at line 1 column 1"},
      {error_of<DoneResponse>, R"({"playLink":"a","x":01})", "invalid number at line 1 column 22"},
      {error_of<DoneResponse>, R"({"playLink":"a","x":tru})", "expected value at line 1 column 24"},
      {error_of<DoneResponse>, "{\"playLink\":\"a\"}\x0C", "trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(JsonReader, UnknownKeysAreSkippedHoweverDeep) {
  auto r = json::from_json<DoneResponse>(
      R"({"x":{"a":[1,-2.5e3,{"b":null}],"c":"\u00e9\ud83d\ude00"},"playLink":"p","y":[[[]]],"z":false})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->playLink, "p");
  // Unknown keys still have to be well-formed JSON.
  EXPECT_FALSE(json::from_json<DoneResponse>(R"({"x":[1,],"playLink":"p"})"));
  // A record given as an array starts with its first field's value.
  EXPECT_EQ(error_of<DoneResponse>(std::string(200, '[') + std::string(200, ']')),
            "invalid type: sequence, expected a string at line 1 column 1");
  // An unknown value is skipped however deeply it nests (no recursion, so no stack to run out of),
  // and must still be well-formed down to its last bracket.
  for (const size_t depth : {500uz, 1'000'000uz}) {
    // The innermost object gives the skipper a change of bracket kind at the bottom, so it has to
    // remember which bracket closes each level and not merely count them.
    const std::string deep = std::string(depth, '[') + R"({"k":[]})" + std::string(depth, ']');
    auto deep_unknown = json::from_json<DoneResponse>(R"({"x":)" + deep + R"(,"playLink":"p"})");
    ASSERT_TRUE(deep_unknown) << depth << ": " << deep_unknown.error().message();
    EXPECT_EQ(deep_unknown->playLink, "p");
  }
  // One closing bracket is missing, so the outermost array is still open when ,"playLink" follows
  // and is read as its next element. The prefix takes 5 bytes, the brackets 300 + 299, the comma
  // and the quoted name 11, which makes 615; the colon at 616 is neither a comma nor a closing
  // bracket.
  EXPECT_EQ(error_of<DoneResponse>(R"({"x":)" + std::string(300, '[') + std::string(299, ']') + R"(,"playLink":"p"})"),
            "expected `,` or `]` at line 1 column 616");
  // Byte 6 opens the inner object, and byte 7, another brace, stands where its first key should
  // be.
  EXPECT_EQ(error_of<DoneResponse>(R"({"x":)" + std::string(300, '{')), "key must be a string at line 1 column 7");
}

TEST(JsonReader, KeysAreComparedExactly) {
  // A key that differs in case is an unknown key and is skipped, so the error is the missing
  // field, found at the closing brace in column 16.
  EXPECT_EQ(error_of<DoneResponse>(R"({"PlayLink":"p"})"), "missing field `playLink` at line 1 column 16");
  // An escaped key is compared after decoding.
  EXPECT_TRUE(json::from_json<DoneResponse>(R"({"play\u004cink":"p"})"));
  // Both spellings decode to playLink, so the second is a duplicate. The escaped key is 15 bytes
  // long with its quotes and ends at column 31; the colon after it is column 32.
  EXPECT_EQ(error_of<DoneResponse>(R"({"playLink":"a","play\u004cink":"b"})"),
            "duplicate field `playLink` at line 1 column 32");
}

// Integers have to be written as integers: 1.0 and 1e3 are refused although their values are
// whole, and nothing is rounded or clamped. For i64 the last accepted values are 2^63 - 1 and
// -2^63, and one step beyond either is an error.
TEST(JsonReader, IntegerRanges) {
  const struct {
    std::string value;
    bool ok;
  } i64_cases[] = {
      {"9223372036854775807", true},  {"-9223372036854775808", true}, {"9223372036854775808", false},
      {"-9223372036854775809", false}, {"-0", true},                  {"1e3", false},
      {"1.0", false},                 {"99999999999999999999999", false}, {"-", false},
  };
  for (const auto& c : i64_cases) {
    EXPECT_EQ(json::from_json<MeResponse>(R"({"email":"a","status":"s","vantoraParentId":"p","activatedAt":)" +
                                          c.value + "}")
                  .has_value(),
              c.ok)
        << c.value;
  }
  // size is unsigned and mtime signed: 2^64 - 1 fits the first and -1 the second, and adding one
  // to that size makes the whole record fail.
  auto max = json::from_json<api::InitRequest>(R"({"filename":"f","size":18446744073709551615,"mtime":-1})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size, UINT64_MAX);
  EXPECT_FALSE(json::from_json<api::InitRequest>(R"({"filename":"f","size":18446744073709551616,"mtime":-1})"));
}

TEST(JsonReader, StringsDecodeEscapes) {
  auto r = json::from_json<DoneResponse>(R"({"playLink":"\"\\\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00Ж"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->playLink, "\"\\/\b\f\n\r\t\x01\xC3\xA9\xF0\x9F\x98\x80\xD0\x96");
}

}  // namespace
}  // namespace qorv_vantora
