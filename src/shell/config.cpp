/*
 * Holds the settings compiled into the program and the parsers that check them. compiled_config
 * and product_info build their results from the constants below and pass on a parse failure
 * instead of a half-filled value. The updater's settings travel as JSON text inside the module
 * map, which modules_json joins into one object. The parsers accept a strict subset and give each
 * refusal a short text for the user and a cause.
 */
#include "shell/config.hpp"

#include <charconv>

#include "build_info.hpp"
#include "core/json.hpp"

// Set by the build for this file only (src/shell/config.cmake).
#ifndef QV_UPDATER_PUBKEY
#error "QV_UPDATER_PUBKEY comes from the build"
#endif

namespace qorv_vantora::shell {

namespace embedded_icon {
// Generated at build time from icons/32x32.png.
extern const uint32_t kWidth;
extern const uint32_t kHeight;
// Four bytes a pixel, so the array must hold width times height times 4 bytes; default_window_icon
// relies on that.
extern const uint8_t kRgba[];
}  // namespace embedded_icon

namespace {

constexpr std::string_view kProductName = "qorv-vantora";
constexpr std::string_view kVersion = build_info::kVersion;
constexpr std::string_view kAuthors = "Qorv <support@qorv.app>";
constexpr std::string_view kDescription = "Ostrel × Vantora desktop client";
constexpr std::string_view kDevUrl = "http://127.0.0.1:5173/";
// The doubled braces mark places that fill_endpoint replaces; updater_settings leaves them in.
constexpr std::string_view kUpdaterPath = "/api/updater/{{target}}/{{current_version}}";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits only, no leading zero, within 64 bits.
std::optional<uint64_t> parse_number(std::string_view s) {
  // "0" passes, while "01" and an empty text do not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character that is not a digit, so the end is checked
  // too: "12x" would otherwise pass as 12. A value beyond 64 bits comes back in `ec`.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when
// `numeric_rule` is set (pre-release, not build metadata).
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  // Each round takes the text up to the next dot, or all of it when there is none. A trailing dot,
  // as in "rc.", leaves an empty text for the next round, which is refused.
  while (true) {
    const size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto invalid = [&](std::string why) {
    return fail("invalid version \"" + std::string(text) + "\"", std::move(why));
  };
  Version v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may hold a dash itself: in "1.2.3+a-b" a search for
  // the dash first would find a pre-release "b". The pre-release may hold dashes too, so the first
  // one splits it off.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build_metadata = rest.substr(plus + 1);
    if (!valid_identifiers(v.build_metadata, false)) return invalid("bad build metadata");
    rest = rest.substr(0, plus);
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(v.pre_release, true)) return invalid("bad pre-release");
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid("expected major.minor.patch");
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return invalid("bad number");
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

// Gives back the very text that parse_version accepted, since leading zeros and empty suffixes are
// refused there.
std::string to_string(const Version& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) s += "-" + v.pre_release;
  if (!v.build_metadata.empty()) s += "+" + v.build_metadata;
  return s;
}

Result<HttpUrl> parse_http_url(std::string_view text) {
  auto invalid = [&](std::string why) {
    return fail("invalid URL \"" + std::string(text) + "\"", std::move(why));
  };
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid("space or control character");
  }
  HttpUrl url;
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return invalid("no scheme");
  url.scheme = text.substr(0, sep);
  if (url.scheme != "http" && url.scheme != "https") return invalid("scheme is not http or https");
  std::string_view rest = text.substr(sep + 3);
  const size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  url.port = url.scheme == "http" ? 80 : 443;
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // A colon with nothing after it is refused, because parse_number takes no empty text. The
    // range test keeps the narrowing to 16 bits below from losing anything.
    const auto port = parse_number(authority.substr(colon + 1));
    if (!port || *port == 0 || *port > 65535) return invalid("bad port");
    url.port = static_cast<uint16_t>(*port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return invalid("no host");
  for (char c : authority) {
    // This also turns away user names, bracketed IPv6 addresses and a query straight after the
    // host, since "@", "[" and "?" are not in the allowed set.
    if (!is_ident_char(c) && c != '.') return invalid("bad host");
  }
  url.host = authority;
  return url;
}

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view current_version) {
  static constexpr std::string_view kTarget = "{{target}}";
  static constexpr std::string_view kCurrent = "{{current_version}}";
  std::string out;
  // Goes through the template once and does not look at inserted text again, so a placeholder
  // inside `target` or `current_version` stays as it is. Unknown placeholders are copied
  // unchanged.
  for (size_t i = 0; i < endpoint_template.size();) {
    if (endpoint_template.substr(i).starts_with(kTarget)) {
      out += target;
      i += kTarget.size();
    } else if (endpoint_template.substr(i).starts_with(kCurrent)) {
      out += current_version;
      i += kCurrent.size();
    } else {
      out += endpoint_template[i++];
    }
  }
  return out;
}

std::string modules_json(const ModuleSettings& modules) {
  std::string out = "{";
  for (const auto& [name, settings] : modules) {
    if (out.size() > 1) out += ',';
    json::write_escaped(out, name);
    out += ':';
    // The settings are already JSON and go in as they are; escaping them like the name would turn
    // an object into a string, and malformed text here would spoil the whole object.
    out += settings;
  }
  return out + "}";
}

UpdaterSettings updater_settings() {
  return {.endpoints = {std::string(build_info::kApiBase) + std::string(kUpdaterPath)},
          .pubkey = QV_UPDATER_PUBKEY};
}

Result<CompiledConfig> compiled_config() {
  auto dev_url = parse_http_url(kDevUrl);
  // The development URL goes through the same parser as any other, so a bad constant shows up as
  // an error of the whole configuration.
  if (!dev_url) return std::unexpected(dev_url.error());
  CompiledConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = build_info::kIdentifier;
  c.windows.push_back(WindowSettings{
      .label = "main", .url = "index.html", .title = "Ostrel × Vantora", .width = 480, .height = 720});
  c.dev_url = std::move(*dev_url);
  c.frontend_dist = "../dist";
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.modules.emplace("updater", json::to_json(updater_settings()));
  return c;
}

Result<ProductInfo> product_info() {
  auto version = parse_version(kVersion);
  if (!version) return std::unexpected(version.error());
  return ProductInfo{.name = std::string(kProductName),
                     .version = std::move(*version),
                     .authors = std::string(kAuthors),
                     .description = std::string(kDescription),
                     .program_name = std::string(kProductName)};
}

RgbaImage default_window_icon() {
  // The image is a view of the embedded bytes, not a copy. Widening to size_t before multiplying
  // keeps the product from being computed in 32 bits; 32 by 32 pixels make 4096 bytes.
  return {.rgba = std::span(embedded_icon::kRgba, size_t{embedded_icon::kWidth} * embedded_icon::kHeight * 4),
          .width = embedded_icon::kWidth,
          .height = embedded_icon::kHeight};
}

}  // namespace qorv_vantora::shell
