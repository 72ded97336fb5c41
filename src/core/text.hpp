#pragma once
// UTF-8 helpers shared by the engine: validation, lossy decoding of path and body bytes, and
// trimming by the Unicode White_Space property.

#include <string>
#include <string_view>

namespace qorv_vantora::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Valid UTF-8 in, the same text without leading / surrounding White_Space characters out.
std::string_view trim_start(std::string_view utf8);
std::string_view trim(std::string_view utf8);

}  // namespace qorv_vantora::text
