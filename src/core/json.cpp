/*
 * Reads JSON from one text held in memory, moving a single position forward, and writes JSON onto
 * the end of a string. On the reading side the caller drives: it peeks at the next byte, picks the
 * reader that suits, and steps through containers with next_key or next_element until they give
 * false. A stack of open brackets follows that walk and decides both the end-of-input message and
 * how far skip_value runs. On the writing side every value and key first passes through
 * before_value, which alone places commas and, in pretty mode, line breaks.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"

namespace qorv_vantora::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as one to four bytes. U+20AC takes the third branch and becomes E2 82 AC.
// Surrogates are not checked for here; read_string has refused or joined them before it calls.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Error Reader::error(std::string_view message) const {
  const std::string_view done = text_.substr(0, std::min(pos_, text_.size()));
  const size_t line = 1 + static_cast<size_t>(std::count(done.begin(), done.end(), '\n'));
  const size_t last_nl = done.rfind('\n');
  const size_t column = last_nl == std::string_view::npos ? done.size() : done.size() - last_nl - 1;
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// The innermost open bracket picks the wording, so begin_object, begin_array and the pops in
// next_key and next_element must stay in step with the input.
Error Reader::eof_error() const {
  if (open_.empty()) return error("EOF while parsing a value");
  return error(open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
}

// Skips whitespace but does not consume the byte it returns. '\0' can mean the end or a real NUL
// byte in the text, which is why callers also ask at_end().
char Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Meant for after the outermost value: trailing whitespace is accepted, anything else is an error.
Status Reader::expect_end() {
  peek();
  if (pos_ < text_.size()) {
    ++pos_;
    return std::unexpected(error("trailing characters"));
  }
  return {};
}

// Does not look at the byte it steps over; the caller must have seen '{' through peek(). The
// pushed bracket is popped by the next_key call that meets '}'.
void Reader::begin_object() {
  ++pos_;
  open_.push_back('{');
}

// Moves to the next member. True means `key` is set, the colon is consumed and the position is on
// the first byte of the value, which the caller must read or skip before calling again. False
// means '}' was consumed and the object is closed. Pass `first` as true only for the call right
// after begin_object, since it decides whether a comma is required.
Result<bool> Reader::next_key(bool first, std::string& key) {
  char c = peek();
  if (c == '}') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (!first) {
    if (at_end()) return std::unexpected(eof_error());
    if (c != ',') {
      ++pos_;
      return std::unexpected(error("expected `,` or `}`"));
    }
    ++pos_;
    c = peek();
    // The closing brace was already ruled out before the comma, so one seen here can only follow a
    // comma.
    if (c == '}') {
      ++pos_;
      return std::unexpected(error("trailing comma"));
    }
  }
  if (at_end()) return std::unexpected(eof_error());
  if (c != '"') {
    ++pos_;
    return std::unexpected(error("key must be a string"));
  }
  auto k = read_string();
  if (!k) return std::unexpected(k.error());
  key = std::move(*k);
  c = peek();
  if (at_end()) return std::unexpected(eof_error());
  if (c != ':') {
    ++pos_;
    return std::unexpected(error("expected `:`"));
  }
  ++pos_;
  // Besides catching an early end, this peek skips the whitespace before the value, so
  // read_string, which skips none itself, can be called directly.
  if (peek() == '\0' && at_end()) return std::unexpected(eof_error());
  return true;
}

void Reader::begin_array() {
  ++pos_;
  open_.push_back('[');
}

// The array counterpart of next_key: true leaves the position on the element's first byte, false
// has consumed ']' and popped the array. With `first` set a stray comma is not caught here but by
// whichever reader takes the element.
Result<bool> Reader::next_element(bool first) {
  char c = peek();
  if (c == ']') {
    ++pos_;
    open_.pop_back();
    return false;
  }
  if (at_end()) return std::unexpected(eof_error());
  if (!first) {
    if (c != ',') {
      ++pos_;
      return std::unexpected(error("expected `,` or `]`"));
    }
    ++pos_;
    c = peek();
    if (c == ']') {
      ++pos_;
      return std::unexpected(error("trailing comma"));
    }
    if (at_end()) return std::unexpected(eof_error());
  }
  return true;
}

// The position must be on the opening quote, which is stepped over unchecked. Returns the decoded
// text, with escapes resolved and non-ASCII bytes verified, and leaves the position after the
// closing quote.
Result<std::string> Reader::read_string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    const size_t start = pos_;
    // Plain ASCII is scanned as a run and appended in one piece; the loop stops at the four cases
    // that need a decision: a quote, a backslash, a control character or a non-ASCII byte.
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return out;
    }
    if (b < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so a run that ends at an ASCII
    // byte or at the end of the text never cuts a valid character in two.
    if (b >= 0x80) {
      // Take the longest run of non-ASCII bytes and check it as UTF-8 in one go.
      size_t end = pos_;
      while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
      const std::string_view run = text_.substr(pos_, end - pos_);
      if (!text::is_valid_utf8(run)) {
        pos_ = end;
        return std::unexpected(error("invalid unicode code point"));
      }
      out.append(run);
      pos_ = end;
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits and advances past them. It is shared by both halves of a
        // surrogate pair.
        auto hex4 = [&]() -> Result<char32_t> {
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
            const int h = hex_value(text_[pos_++]);
            if (h < 0) return std::unexpected(error("invalid escape"));
            v = v * 16 + static_cast<char32_t>(h);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        char32_t c = *first;
        // A trailing half is only valid right after a leading one, and that case is consumed
        // below, so meeting one here means it stands alone.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (c >= 0xD800 && c <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          pos_ += 2;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          c = 0x10000 + ((c - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, c);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

// Checks the JSON number grammar and gathers the integer part; fraction and exponent digits are
// only checked, not evaluated. The position must be on an existing byte, '-' or a digit, as the
// first access is unguarded. `literal` is a view into the input and is what error messages quote.
Result<Reader::Number> Reader::read_number() {
  Number n;
  const size_t start = pos_;
  if (text_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" is refused.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      ++pos_;
      return std::unexpected(error("invalid number"));
    }
  } else if (is_digit(text_[pos_])) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the arithmetic never wraps. With magnitude
      // 1844674407370955161, a next digit 5 still fits (UINT64_MAX), while 6 sets overflow.
      // Scanning goes on to find the end of the literal, but the magnitude means nothing once
      // overflow is set, so callers test that flag first.
      if (n.magnitude > (UINT64_MAX - d) / 10) n.overflow = true;
      else n.magnitude = n.magnitude * 10 + d;
      ++pos_;
    }
  } else {
    ++pos_;
    return std::unexpected(error("invalid number"));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    // The spelling decides, not the value: 1.0 and 1e2 count as floating point and the integer
    // readers refuse them.
    n.integral = false;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      if (pos_ < text_.size()) ++pos_;
      return std::unexpected(error("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    n.integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      if (pos_ < text_.size()) ++pos_;
      return std::unexpected(error("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  n.literal = text_.substr(start, pos_ - start);
  return n;
}

Result<int64_t> Reader::read_i64() {
  const char c = peek();
  // A value of another type goes to invalid_type, which consumes it, or reports its syntax error
  // if it is malformed.
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("i64"));
  auto n = read_number();
  if (!n) return std::unexpected(n.error());
  if (!n->integral) return std::unexpected(error("invalid type: floating point `" + std::string(n->literal) + "`, expected i64"));
  // The negative range reaches one further: the magnitude may be 2^63 with a minus sign, but only
  // 2^63 - 1 without.
  const uint64_t limit = n->negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (n->overflow || n->magnitude > limit) {
    return std::unexpected(error("invalid value: integer `" + std::string(n->literal) + "`, expected i64"));
  }
  // The magnitude 2^63 is handled apart because no positive int64_t holds it, so it cannot be cast
  // and then negated.
  if (n->negative) return n->magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n->magnitude);
  return static_cast<int64_t>(n->magnitude);
}

Result<uint64_t> Reader::read_u64() {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type("u64"));
  auto n = read_number();
  if (!n) return std::unexpected(n.error());
  if (!n->integral) return std::unexpected(error("invalid type: floating point `" + std::string(n->literal) + "`, expected u64"));
  // "-0" is accepted as 0; any other negative number is out of range.
  if (n->overflow || (n->negative && n->magnitude != 0)) {
    return std::unexpected(error("invalid value: integer `" + std::string(n->literal) + "`, expected u64"));
  }
  return n->magnitude;
}

// Lets a caller handle an optional value: on true the null is consumed, on false only whitespace
// was skipped and the value can still be read. Bytes after the four letters are left to the next
// call.
bool Reader::take_null() {
  if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

// Consumes true, false or null and returns its spelling. Otherwise it steps past the longest
// prefix shared with one of them: "trux" fails with four bytes consumed, on the x, and a text
// ending in "tru" gives the end-of-input error.
Result<std::string> Reader::read_literal_for_error() {
  for (std::string_view lit : {"true", "false", "null"}) {
    if (text_.substr(pos_, lit.size()) == lit) {
      pos_ += lit.size();
      return std::string(lit);
    }
  }
  // Step over the bytes that could still start the literal, so the error points at the bad one.
  size_t k = 0;
  const std::string_view candidates[] = {"true", "false", "null"};
  for (auto lit : candidates) {
    size_t m = 0;
    while (m < lit.size() && pos_ + m < text_.size() && text_[pos_ + m] == lit[m]) ++m;
    k = std::max(k, m);
  }
  pos_ += k;
  if (pos_ >= text_.size()) return std::unexpected(eof_error());
  ++pos_;
  return std::unexpected(error("expected value"));
}

// Describes the next value for a type error. Scalars are consumed in doing so, but for '{' and '['
// the position stays on the bracket, so the reported place is after a scalar and before a
// container. A malformed value yields its own syntax error instead.
Result<std::string> Reader::found_text() {
  const char c = peek();
  if (at_end()) return std::unexpected(eof_error());
  if (c == '"') {
    auto s = read_string();
    if (!s) return std::unexpected(s.error());
    return "string \"" + *s + "\"";
  }
  if (c == '{') return std::string("map");
  if (c == '[') return std::string("sequence");
  if (c == '-' || is_digit(c)) {
    auto n = read_number();
    if (!n) return std::unexpected(n.error());
    return std::string(n->integral ? "integer `" : "floating point `") + std::string(n->literal) + "`";
  }
  if (c == 't' || c == 'f' || c == 'n') {
    auto lit = read_literal_for_error();
    if (!lit) return std::unexpected(lit.error());
    return *lit == "null" ? std::string("null") : "boolean `" + *lit + "`";
  }
  ++pos_;
  return std::unexpected(error("expected value"));
}

Error Reader::invalid_type(std::string_view expected) {
  auto found = found_text();
  if (!found) return found.error();
  return error("invalid type: " + *found + ", expected " + std::string(expected));
}

// As invalid_type, but the type message carries no line and column. A syntax error found on the
// way still has its place.
Error Reader::invalid_type_unplaced(std::string_view expected) {
  auto found = found_text();
  if (!found) return found.error();
  return Error("invalid type: " + *found + ", expected " + std::string(expected));
}

Result<bool> Reader::read_bool() {
  peek();
  for (const auto& [literal, value] : {std::pair{std::string_view("true"), true}, {"false", false}}) {
    if (text_.substr(pos_, literal.size()) == literal) {
      pos_ += literal.size();
      return value;
    }
  }
  return std::unexpected(invalid_type("a boolean"));
}

Status Reader::skip_value() {
  // Iterative, so that an unknown value is skipped however deeply it nests: the nesting limit
  // protects the recursive readers of known values, and nothing here recurses. `open_` (kept by
  // begin_object/begin_array) tells which kind of container each level is.
  const size_t outer = open_.size();
  std::string ignored;
  for (;;) {
    const char c = peek();
    if (at_end()) return std::unexpected(eof_error());
    // Stays false for scalars, so they fall through to the loop below that looks for what follows
    // a finished value.
    Result<bool> more = false;
    switch (c) {
      case '"': {
        auto s = read_string();
        if (!s) return std::unexpected(s.error());
        break;
      }
      case '{':
        begin_object();
        more = next_key(true, ignored);
        break;
      case '[':
        begin_array();
        more = next_element(true);
        break;
      case 't':
      case 'f':
      case 'n': {
        auto lit = read_literal_for_error();
        if (!lit) return std::unexpected(lit.error());
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) {
          ++pos_;
          return std::unexpected(error("expected value"));
        }
        auto n = read_number();
        if (!n) return std::unexpected(n.error());
      }
    }
    if (!more) return std::unexpected(more.error());
    if (*more) continue;  // a container just opened and its first value follows
    // A value (or an empty container) ended: move on in the enclosing containers of this skip.
    while (open_.size() > outer) {
      // On false these calls also pop open_, which is what ends this loop. For [1,{"a":2}] the 2
      // is followed by a false from next_key and then one from next_element, bringing the stack
      // back to `outer` and ending the skip.
      more = open_.back() == '{' ? next_key(false, ignored) : next_element(false);
      if (!more) return std::unexpected(more.error());
      if (*more) break;
    }
    if (open_.size() == outer) return {};
  }
}

// ---------------------------------------------------------------------------------------------

void write_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied. Bytes that need no escape are appended in one piece when
  // an escape or the end is reached: for a"b, "a" goes out at the quote and "b" after the loop.
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Bytes of 0x80 and above pass through unchanged and are not checked as UTF-8.
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// Every key and value calls this first. A value after a key needs nothing, since the comma and
// indent went out before the key; at the top level nothing is written either. Elsewhere a comma
// precedes all but the first entry of a level.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  if (pretty_) newline_indent();
}

void Writer::open(char c) {
  // Must come before the push, so that the comma and indent belong to the enclosing level.
  before_value();
  out_ += c;
  levels_.push_back({});
}

// Needs an open level, and the caller supplies the bracket that matches it. Popping before the
// indent lines the bracket up with the line that opened it; an empty container closes on the same
// line, as in {}.
void Writer::close(char c) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += c;
}

void Writer::key(std::string_view k) {
  before_value();
  write_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Makes the next before_value write nothing, so the value lands right behind the colon.
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  write_escaped(out_, s);
}

void Writer::integer(int64_t v) {
  before_value();
  // The longest int64_t, INT64_MIN, takes 20 characters with its sign, so to_chars always has room
  // and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::integer(uint64_t v) {
  before_value();
  // UINT64_MAX has 20 digits, so this buffer also suffices.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace qorv_vantora::json
