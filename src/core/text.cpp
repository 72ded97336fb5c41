#include "core/text.hpp"

#include <cstdint>
#include <cstring>

namespace qorv_vantora::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 if none starts there (RFC 3629 table: no
// overlongs, no surrogates, nothing above U+10FFFF).
size_t valid_sequence_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const size_t n = s.size();
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return k < n && b(k) >= lo && b(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (c == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1): the lead byte plus the
// continuation bytes that a valid sequence could still have had.
size_t invalid_run_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  uint8_t lo = 0x80, hi = 0xBF;
  size_t need;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t k = i + 1;
  for (size_t got = 0; got < need && k < s.size(); ++got, ++k) {
    const uint8_t x = b(k);
    if (got == 0 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) break;
  }
  return k - i;
}

// Decodes one character of valid UTF-8 at s[i]; sets len.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<uint8_t>(s[i]);
  len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return v;
}

// Decodes the character that ends at s[end-1]; sets len.
char32_t decode_before(std::string_view s, size_t end, size_t& len) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  return decode_at(s, start, len);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Skip ASCII eight bytes at a time: most of what is checked is ASCII.
    while (i + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const size_t len = valid_sequence_at(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);  // nearly always
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (const size_t len = valid_sequence_at(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += invalid_run_at(bytes, i);
    }
  }
  return out;
}

void append_log_escaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&out](uint8_t code) {
    const char hex[] = {'\\', 'x', kHex[code >> 4], kHex[code & 0xF]};
    out.append(hex, sizeof hex);
  };
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const size_t len = c < 0x80 ? 1 : valid_sequence_at(bytes, i);
    // U+0080..U+009F are C2 80..C2 9F.
    const bool control = c < 0x80 || (len == 2 && c == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0);
    if (len != 0 && !control) {
      i += len;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    escape(len == 2 ? static_cast<uint8_t>(bytes[i + 1]) : c);
    i += len == 0 ? 1 : len;
    run = i;
  }
  out.append(bytes.substr(run));
}

std::string log_escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_log_escaped(out, bytes);
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    size_t len = 0;
    if (!is_unicode_whitespace(decode_at(utf8, i, len))) break;
    i += len;
  }
  return utf8.substr(i);
}

std::string_view trim(std::string_view utf8) {
  std::string_view s = trim_start(utf8);
  size_t end = s.size();
  while (end > 0) {
    size_t len = 0;
    if (!is_unicode_whitespace(decode_before(s, end, len))) break;
    end -= len;
  }
  return s.substr(0, end);
}

}  // namespace qorv_vantora::text
