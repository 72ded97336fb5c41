#pragma once
// The strict JSON reader and the writer for the system's records.
//
// Reading rules: one RFC 8259 value; whitespace is space, tab, LF and CR only (a byte-order mark is
// not); keys are compared byte for byte; unknown keys are skipped with their values; a known key
// given twice, a missing required key, a wrong JSON type or an integer outside its field's range
// fails the whole document; optional fields may be absent or null; a record may also be given as an
// array of its values in declared order; in maps a later key replaces an earlier one. Failures carry
// a message ending in " at line L column C" (the place where reading stopped).
//
// A record type opts in with QV_JSON_RECORD(Foo, field("key", &R::key), ...), which specialises
// json::Fields<Foo> with the record's name and its fields in declared order.
// Fields of std::optional type are optional; every other field is required.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace qorv_vantora::json {

template <class T>
struct Fields;

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member};
}

constexpr std::string_view unqualified(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Declares the JSON mapping of a record type; use at global scope, after the type.
#define QV_JSON_RECORD(Type, ...)                                                              \
  template <>                                                                                  \
  struct qorv_vantora::json::Fields<Type> {                                                    \
    using R = Type;                                                                            \
    static constexpr std::string_view name = qorv_vantora::json::unqualified(#Type);           \
    static constexpr auto list = std::tuple{__VA_ARGS__};                                      \
  }

template <class T>
concept Record = requires {
  Fields<T>::name;
  Fields<T>::list;
};

// ---------------------------------------------------------------------------------------------
// Reading

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // An error at the current place: message + " at line L column C".
  Error error(std::string_view message) const;

  // Skips whitespace and returns the next byte without taking it; 0 at the end.
  char peek();
  bool at_end() const { return pos_ >= text_.size(); }
  // Where reading stands, as a byte offset into the text.
  size_t offset() const { return pos_; }

  Status expect_end();  // only whitespace may follow the top-level value
  void begin_object();  // takes "{" (the caller peeked it)
  // Moves to the next key of an object: true and the key, or false at "}" (taken).
  Result<bool> next_key(bool first, std::string& key);
  void begin_array();  // takes "[" (the caller peeked it)
  // Moves to the next element of an array: true, or false at "]" (taken).
  Result<bool> next_element(bool first);

  Result<std::string> read_string();
  Result<int64_t> read_i64();
  Result<uint64_t> read_u64();
  Result<bool> read_bool();
  bool take_null();  // takes "null" if it comes next
  Status skip_value();

  // "invalid type: <what is next>, expected <expected>", consuming the offending value.
  Error invalid_type(std::string_view expected);
  // The same text without the place, for a value read out of a larger document on its own.
  Error invalid_type_unplaced(std::string_view expected);

  struct Depth {
    explicit Depth(Reader& r) : r_(r) { ++r_.depth_; }
    ~Depth() { --r_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    bool exceeded() const { return r_.depth_ > kMaxDepth; }
    Reader& r_;
  };

 private:
  static constexpr int kMaxDepth = 128;
  struct Number {
    bool negative = false;
    bool integral = true;
    bool overflow = false;  // magnitude beyond 64 bits
    uint64_t magnitude = 0;
    std::string_view literal;
  };
  Result<Number> read_number();
  Result<std::string> read_literal_for_error();
  // What the next value is, for a type error ("integer `5`", "string \"x\"", "map"), consuming it.
  Result<std::string> found_text();
  Error eof_error() const;

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  // What a cut-short document was in the middle of, for the EOF message.
  std::vector<char> open_;
};

template <class T>
Status read_value(Reader& r, T& out);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

template <class T>
constexpr std::string_view expected_text() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (is_vector<T>::value) return "a sequence";
  else if constexpr (is_map<T>::value) return "a map";
  else return "a value";
}

constexpr size_t kNoField = static_cast<size_t>(-1);

// Calls fn(index, field) for each field of T in declared order.
template <Record T, class Fn>
void for_each_field(Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        size_t i = 0;
        (fn(i++, f), ...);
      },
      Fields<T>::list);
}

template <Record T>
size_t field_index(std::string_view key) {
  size_t found = kNoField;
  for_each_field<T>([&](size_t i, const auto& f) {
    if (found == kNoField && f.key == key) found = i;
  });
  return found;
}

// Reads the value of field `index` into out.
template <Record T>
Status read_field(Reader& r, T& out, size_t index) {
  Status status;
  for_each_field<T>([&](size_t i, const auto& f) {
    if (i == index) status = read_value(r, out.*(f.member));
  });
  return status;
}

template <Record T>
std::string struct_text() {
  return "struct " + std::string(Fields<T>::name);
}

template <Record T>
Status read_record(Reader& r, T& out) {
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Fields<T>::list)>>;
  const char c = r.peek();
  if (c == '[') {
    r.begin_array();
    for (size_t i = 0; i < n; ++i) {
      auto more = r.next_element(i == 0);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected " + struct_text<T>() +
                                       " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
      }
      if (auto s = read_field(r, out, i); !s) return s;
    }
    auto more = r.next_element(n == 0);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.error("trailing characters"));
    return {};
  }
  if (c != '{') return std::unexpected(r.invalid_type(struct_text<T>()));
  r.begin_object();
  bool seen[n > 0 ? n : 1] = {};
  std::string key;
  for (bool first = true;; first = false) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const size_t index = field_index<T>(key);
    if (index == kNoField) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (seen[index]) return std::unexpected(r.error("duplicate field `" + key + "`"));
    seen[index] = true;
    if (auto s = read_field(r, out, index); !s) return s;
  }
  Status status;
  for_each_field<T>([&](size_t i, const auto& f) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    if (status && !seen[i] && !is_optional<M>::value)
      status = std::unexpected(r.error("missing field `" + std::string(f.key) + "`"));
  });
  return status;
}

}  // namespace detail

template <class T>
Status read_value(Reader& r, T& out) {
  using detail::expected_text;
  if constexpr (detail::is_optional<T>::value) {
    if (r.take_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return read_value(r, *out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (r.peek() != '"') return std::unexpected(r.invalid_type(expected_text<T>()));
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    auto v = r.read_bool();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    auto v = r.read_i64();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    auto v = r.read_u64();
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (r.peek() != '[') return std::unexpected(r.invalid_type(expected_text<T>()));
    Reader::Depth depth(r);
    if (depth.exceeded()) return std::unexpected(r.error("recursion limit exceeded"));
    r.begin_array();
    out.clear();
    for (bool first = true;; first = false) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto s = read_value(r, out.emplace_back()); !s) return s;
    }
  } else if constexpr (detail::is_map<T>::value) {
    if (r.peek() != '{') return std::unexpected(r.invalid_type(expected_text<T>()));
    Reader::Depth depth(r);
    if (depth.exceeded()) return std::unexpected(r.error("recursion limit exceeded"));
    r.begin_object();
    out.clear();
    std::string key;
    for (bool first = true;; first = false) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      typename T::mapped_type value{};
      if (auto s = read_value(r, value); !s) return s;
      out.insert_or_assign(std::move(key), std::move(value));
    }
  } else {
    static_assert(Record<T>, "no JSON mapping for this type");
    Reader::Depth depth(r);
    if (depth.exceeded()) return std::unexpected(r.error("recursion limit exceeded"));
    return detail::read_record(r, out);
  }
}

// Reads a whole document as T. A failure leaves nothing behind: no partial record survives it.
template <class T>
Result<T> from_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (auto s = read_value(r, out); !s) return std::unexpected(s.error());
  if (auto s = r.expect_end(); !s) return std::unexpected(s.error());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  enum class Style { compact, pretty };
  explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t v);
  void integer(uint64_t v);
  void boolean(bool v);
  void null();

  std::string take() { return std::move(out_); }
  const std::string& str() const { return out_; }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent();

  bool pretty_;
  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

void write_escaped(std::string& out, std::string_view s);

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (detail::is_optional<T>::value) {
    if (v) write_value(w, *v);
    else w.null();
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
    w.integer(v);
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e);
    w.end_array();
  } else if constexpr (detail::is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_value(w, e);
    }
    w.end_object();
  } else {
    static_assert(Record<T>, "no JSON mapping for this type");
    w.begin_object();
    detail::for_each_field<T>([&](size_t, const auto& f) {
      w.key(f.key);
      write_value(w, v.*(f.member));
    });
    w.end_object();
  }
}

template <class T>
std::string to_json(const T& v) {
  Writer w;
  write_value(w, v);
  return w.take();
}

template <class T>
std::string to_json_pretty(const T& v) {
  Writer w(Writer::Style::pretty);
  write_value(w, v);
  return w.take();
}

}  // namespace qorv_vantora::json
