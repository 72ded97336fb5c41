#pragma once
// UTF-8 helpers shared by the engine: validation, lossy decoding of path and body bytes, escaping
// for log lines, and trimming by the Unicode White_Space property.

#include <string>
#include <string_view>

namespace qorv_vantora::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text for one log line: every control character (U+0000..U+001F, U+007F, U+0080..U+009F)
// written as \xNN of its code point, and every byte that is not part of valid UTF-8 as \xNN of
// the byte; everything else, "\" included, stays as it is. The outcome holds printable
// characters only, so no logged text can break a line or send a terminal control sequence.
void append_log_escaped(std::string& out, std::string_view bytes);
std::string log_escaped(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Valid UTF-8 in, the same text without leading / surrounding White_Space characters out.
std::string_view trim_start(std::string_view utf8);
std::string_view trim(std::string_view utf8);

}  // namespace qorv_vantora::text
