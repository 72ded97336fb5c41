/*
 * Decides from a JSON body whether a newer release is offered and collects its download address
 * and signature for one platform. The body is parsed into a record, its version is compared with
 * the running one, and only a newer release has its date, address and signature looked at. The
 * version order and the date check are plain text comparisons without outside help. Faults in the
 * content share one message prefix, while a release with nothing for the platform gets a message
 * of its own.
 */
#include "shell/update_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/json.hpp"

namespace qorv_vantora::shell {
namespace {

// Each field optional: a platform entry for some other machine is no concern of this one.
struct PlatformEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
};

}  // namespace
}  // namespace qorv_vantora::shell

QV_JSON_RECORD(qorv_vantora::shell::PlatformEntry, qorv_vantora::json::field("url", &R::url),
               qorv_vantora::json::field("signature", &R::signature));
QV_JSON_RECORD(qorv_vantora::shell::Manifest, qorv_vantora::json::field("version", &R::version),
               qorv_vantora::json::field("notes", &R::notes),
               qorv_vantora::json::field("pub_date", &R::pub_date), qorv_vantora::json::field("url", &R::url),
               qorv_vantora::json::field("signature", &R::signature),
               qorv_vantora::json::field("platforms", &R::platforms));

namespace qorv_vantora::shell {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Orders one dot-separated part of a pre-release. Numbers are compared as text, first by length
// and then digit by digit, so no length can overflow: "9" is below "10" because it is shorter, and
// "11" is below "beta" because it is numeric.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num != b_num) return a_num ? -1 : 1;                               // numeric identifiers come first
  if (a_num && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Callers pass two or four characters already known to be digits, so the conversion neither fails
// nor overflows; text without leading digits would give 0.
int number(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::unexpected<Error> invalid(std::string why, std::string cause = {}) {
  return fail("invalid update manifest: " + why, std::move(cause));
}

bool is_http_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

int compare_versions(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // An empty pre-release marks a full release and ranks higher: 1.0.0 against 1.0.0-rc.1 compares
  // true with false and gives 1. Two empty ones are equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return three_way(a.pre_release.empty(), b.pre_release.empty());
  std::string_view x = a.pre_release;
  std::string_view y = b.pre_release;
  while (true) {
    const size_t xd = x.find('.');
    const size_t yd = y.find('.');
    if (int c = compare_identifiers(x.substr(0, xd), y.substr(0, yd))) return c;
    // All parts so far were equal, so the side with parts left is higher: "alpha" is below
    // "alpha.1". If both end here, the result is 0.
    if (xd == std::string_view::npos || yd == std::string_view::npos)
      return three_way(xd != std::string_view::npos, yd != std::string_view::npos);
    x.remove_prefix(xd + 1);
    y.remove_prefix(yd + 1);
  }
}

bool is_rfc3339_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or an offset +HH:MM / -HH:MM.
  const auto digits_at = [&](size_t pos, size_t n) {
    // Checks the length itself, as char_at does, so a short text is refused instead of being read
    // past its end.
    return t.size() >= pos + n && all_digits(t.substr(pos, n));
  };
  const auto char_at = [&](size_t pos, std::string_view any_of) {
    return t.size() > pos && any_of.find(t[pos]) != std::string_view::npos;
  };
  // The positions are fixed up to the seconds, which end at index 18; the number conversions below
  // rely on these digit checks.
  if (!(digits_at(0, 4) && char_at(4, "-") && digits_at(5, 2) && char_at(7, "-") && digits_at(8, 2) &&
        char_at(10, "Tt") && digits_at(11, 2) && char_at(13, ":") && digits_at(14, 2) && char_at(16, ":") &&
        digits_at(17, 2)))
    return false;
  const int year = number(t.substr(0, 4));
  const int month = number(t.substr(5, 2));
  const int day = number(t.substr(8, 2));
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // The month is checked before it serves as an index. For February 2024 the limit is 28 + 1 = 29.
  if (day > kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0)) return false;
  // Second 60 is let through for leap seconds, in any minute.
  if (number(t.substr(11, 2)) > 23 || number(t.substr(14, 2)) > 59 || number(t.substr(17, 2)) > 60)
    return false;
  size_t pos = 19;
  if (char_at(pos, ".")) {
    const size_t start = ++pos;
    while (digits_at(pos, 1)) ++pos;
    // A point needs at least one digit after it.
    if (pos == start) return false;
  }
  if (char_at(pos, "Zz")) return pos + 1 == t.size();
  // A numeric offset takes exactly six characters, such as "+05:30", and must end the text.
  if (!(char_at(pos, "+-") && digits_at(pos + 1, 2) && char_at(pos + 3, ":") && digits_at(pos + 4, 2) &&
        pos + 6 == t.size()))
    return false;
  return number(t.substr(pos + 1, 2)) <= 23 && number(t.substr(pos + 4, 2)) <= 59;
}

Result<std::optional<UpdateRelease>> read_update_manifest(std::string_view body, const Version& running,
                                                          std::string_view platform) {
  auto manifest = json::from_json<Manifest>(body);
  if (!manifest) return invalid(manifest.error().message());
  std::string_view version_text = manifest->version;
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = parse_version(version_text);
  if (!version) return invalid(version.error().message(), version.error().cause());
  // Stops before the remaining checks, so a bad date or a missing address cannot cause a failure
  // when there is nothing newer. An equal version counts as nothing newer.
  if (compare_versions(*version, running) <= 0) return std::nullopt;

  UpdateRelease release{.version = std::move(*version), .notes = std::move(manifest->notes)};
  if (manifest->pub_date) {
    if (!is_rfc3339_date_time(*manifest->pub_date))
      return invalid("pub_date \"" + *manifest->pub_date + "\" is not an RFC 3339 date-time");
    release.pub_date = std::move(manifest->pub_date);
  }
  // The release's own download wins over a platform table beside it.
  PlatformEntry entry{std::move(manifest->url), std::move(manifest->signature)};
  std::string where;
  // The table is consulted only when both top-level fields are absent. If just one is given, the
  // checks below report the other as missing instead of filling it in from the table.
  if (!entry.url && !entry.signature) {
    if (!manifest->platforms) return fail("no update for " + std::string(platform));
    const auto found = manifest->platforms->find(std::string(platform));
    if (found == manifest->platforms->end()) return fail("no update for " + std::string(platform));
    entry = std::move(found->second);
    where = " in platforms." + std::string(platform);
  }
  if (!entry.url) return invalid("missing field `url`" + where);
  if (!entry.signature) return invalid("missing field `signature`" + where);
  if (!is_http_url(*entry.url))
    return invalid("the update's url is not an http or https address: " + *entry.url);
  release.url = std::move(*entry.url);
  release.signature = std::move(*entry.signature);
  return release;
}

}  // namespace qorv_vantora::shell
