// Texts the backend client forms by itself: the nonce in the query, status texts, the tus offset and
// URLs as the log names them.

#include <gtest/gtest.h>

#include "core/http.hpp"
#include "engine/api.hpp"
#include "engine/uploader.hpp"

namespace qorv_vantora {
namespace {

// The encoding goes byte by byte with upper-case hex: "é" is the two bytes c3 a9 and gives %C3%A9.
// A space becomes %20, not "+". The last input states its length, since a NUL would otherwise end
// the string at once.
TEST(PercentEncodeNonce, EscapesAllButUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"3f2b8c1e-9d4a-4b7e-a2c1-0f5e6d7c8b9a", "3f2b8c1e-9d4a-4b7e-a2c1-0f5e6d7c8b9a"},
      {"a b", "a%20b"},
      {"é", "%C3%A9"},
      {"&=?/#%+", "%26%3D%3F%2F%23%25%2B"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(api::percent_encode_nonce(in), want) << in;
}

// The text is cut at the first "?" or "#", whichever comes earlier, and the mark goes too, even
// with nothing after it. This keeps values such as a nonce or a signature out of the log.
TEST(UrlForLog, WithoutQueryOrFragment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"https://api.vantora.test", "https://api.vantora.test"},
      {"https://api.vantora.test/api/me", "https://api.vantora.test/api/me"},
      {"https://api.vantora.test/api/auth/check?nonce=3f2b8c1e", "https://api.vantora.test/api/auth/check"},
      {"https://api.vantora.test/api/auth/check?", "https://api.vantora.test/api/auth/check"},
      {"https://api.vantora.test?nonce=3f2b8c1e", "https://api.vantora.test"},
      {"qorv://main/index.html#/history", "qorv://main/index.html"},
      {"https://up.vantora.test/files/1?sig=abc#part", "https://up.vantora.test/files/1"},
      // A '?' after the '#' belongs to the fragment; a '#' after the '?' to the query.
      {"https://up.vantora.test/files/1#part?sig=abc", "https://up.vantora.test/files/1"},
      {"https://up.vantora.test/files/1?sig=a#b?c", "https://up.vantora.test/files/1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::url_for_log(in), want) << in;
}

// A code without a standard phrase keeps its number and gets a fixed text; 299 does not borrow the
// phrase of 200.
TEST(StatusText, CodeAndStandardReasonPhrase) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {202, "202 Accepted"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {410, "410 Gone"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {420, "420 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(http::status_text(code), want);
}

// At most one leading "+" and then digits to the end; anything else gives 0, as does an absent
// value, so a caller cannot tell them apart. "12a" is not read as 12. The largest 64-bit value
// passes, and one more gives 0 rather than wrapping or stopping at the maximum.
TEST(ParseOffset, OnlyAPlainUnsignedDecimal) {
  const std::pair<std::optional<std::string_view>, uint64_t> cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"0", 0},
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
      {"+", 0},
      {"++1", 0},
      {"-5", 0},
      {"-0", 0},
      {"12a", 0},
      {" 12", 0},
      {"12 ", 0},
      {"1\t2", 0},
      {"1_000", 0},
      {"\xc3\xa9", 0},
  };
  // The fallback text tells the absent case from the empty string in a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(uploader::parse_offset(in), want) << in.value_or("(absent)");
}

}  // namespace
}  // namespace qorv_vantora
