// What a logged text becomes in a log line: control characters and stray bytes escaped, every
// other character kept.

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace qorv_vantora {
namespace {

using namespace std::string_literals;

TEST(LogEscaped, ControlCharactersAndStrayBytesBecomeHexEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ASCII, \"quotes\" and \\ stay", "plain ASCII, \"quotes\" and \\ stay"},
      {"Запись экрана 2024-05-17 😀.mp4", "Запись экрана 2024-05-17 😀.mp4"},
      // C0, the line breaks and the tab among them, and DEL.
      {"a\nb\r\tc\x7f"s, "a\\x0ab\\x0d\\x09c\\x7f"},
      {"\0\x01\x1f"s, "\\x00\\x01\\x1f"},
      // A forged line and a terminal's colour sequence.
      {"clip\n[2024-05-17][09:30:00][qorv_vantora_lib::watcher][info] uploaded \x1b[31mred\x1b[0m.mp4",
       "clip\\x0a[2024-05-17][09:30:00][qorv_vantora_lib::watcher][info] uploaded \\x1b[31mred\\x1b[0m.mp4"},
      // C1 (U+0080..U+009F, NEL and CSI among them) by code point; U+00A0 onwards stays.
      {"\u0080|\u0085|\u009b|\u009f|\u00a0|é", "\\x80|\\x85|\\x9b|\\x9f|\u00a0|é"},
      // Bytes that are not UTF-8, each on its own: a lone continuation, a cut sequence, an
      // overlong form, a surrogate, a byte that never occurs.
      {"\x80z\xe2\x82z\xc0\xafz\xed\xa0\x80z\xff", "\\x80z\\xe2\\x82z\\xc0\\xafz\\xed\\xa0\\x80z\\xff"},
      {"Запи\xd1", "Запи\\xd1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::log_escaped(in), want) << in;
}

}  // namespace
}  // namespace qorv_vantora
