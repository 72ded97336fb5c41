/*
 * Turns each backend operation into one HTTP exchange and its answer into a record or an Error. An
 * operation describes its request as a Call, send() adds the headers and runs it through the
 * caller's client, and the operation judges the outcome in order: a failed exchange first, its
 * error passed on as it is, then the status, then the body. Bodies are read as text through
 * body_text() or strictly through body_record(). Nothing is kept between calls.
 */
#include "engine/api.hpp"

#include <optional>
#include <utility>

#include "build_info.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qorv_vantora::api {
namespace {

// The body read as text: invalid UTF-8 replaced; a body that could not be read (it broke off, or it
// was too long to be read) counts as empty.
std::string body_text(const http::Response& r) {
  // The text goes into failure messages as well as the JSON parser; a stray byte E9, say, arrives
  // there as U+FFFD.
  return r.body_complete ? text::utf8_lossy(r.body) : std::string();
}

// A failure that follows from a body that could not be read keeps the reason as its cause (the
// message stays the operation's own).
template <class T>
Result<T> with_body_cause(Result<T> result, const http::Response& r) {
  // Three cases pass unchanged: a success, a failure whose body was read in full, and a failure
  // that already has a cause, which must not be overwritten.
  if (result || r.body_complete || !result.error().cause().empty()) return result;
  return fail(result.error().message(), r.body_cause);
}

// The body read as bytes into a record.
template <class T>
Result<T> body_record(const http::Response& r) {
  if (!r.body_complete) return fail("error decoding response body", r.body_cause);
  auto parsed = json::from_json<T>(r.body);
  // The parser's own error is dropped: both failures here share one message, and only the unread
  // body adds a cause.
  if (!parsed) return fail("error decoding response body");
  return parsed;
}

// An aggregate filled by position, as in {"POST", url, token, body}, so the member order matters;
// members left out at the end mean no token or no body. The token is a view and must stay valid
// until send() has built the header.
struct Call {
  std::string method;
  std::string url;
  std::optional<std::string_view> token{};  // the bearer token, where the operation carries it
  std::optional<std::string> json_body{};
};

Result<http::Response> send(const http::Client& client, Call call, std::stop_token stop) {
  http::Request req{.method = std::move(call.method), .url = std::move(call.url)};
  if (call.token) req.headers.push_back("authorization: Bearer " + std::string(*call.token));
  if (call.json_body) {
    req.headers.emplace_back("content-type: application/json");
    // A view of call.json_body, which stays alive through client.send() because call is this
    // function's own by-value parameter.
    req.body = std::string_view(*call.json_body);
  }
  return client.send(req, std::move(stop));
}

CheckResponse check_status(std::string status) {
  CheckResponse r;
  r.status = std::move(status);
  return r;
}

// Joins without looking at slashes: the paths passed here start with "/", so a base ending in "/"
// would give "//api/me".
std::string url(std::string_view base, std::string_view path) {
  return std::string(base) + std::string(path);
}

}  // namespace

http::Config http_config() {
  http::Config config;
  config.user_agent = std::string(build_info::kUserAgent);
  // Has to stay below kQuitGrace (35 s) in core/task.hpp, which must exceed any request's limit so
  // that quitting can wait for an exchange that has to finish.
  config.timeout = std::chrono::seconds(30);
  return config;
}

http::Client http() {
  return http::Client(http_config());
}

std::string percent_encode_nonce(std::string_view nonce) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(nonce.size());
  for (const char ch : nonce) {
    // char may be signed: without the cast a byte such as C3 could be negative and index outside
    // kHex below.
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // High half first: byte C3 gives 12 and 3, so "%C3"; a space gives "%20".
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

Status request_link(const http::Client& client, std::string_view base, std::string email, std::string nonce,
                    std::stop_token stop) {
  const LinkRequest body{.email = std::move(email), .nonce = std::move(nonce)};
  auto r =
      send(client, {"POST", url(base, "/api/auth/request-link"), {}, json::to_json(body)}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status))
    return with_body_cause<void>(
        fail("request-link failed: " + http::status_text(r->status) + " " + body_text(*r)), *r);
  return {};
}

Result<CheckResponse> check(const http::Client& client, std::string_view base, std::string_view nonce,
                            std::stop_token stop) {
  // Encoding keeps the nonce a single query value: "a&b" is sent as "a%26b", where a bare "&"
  // would begin another parameter.
  auto r = send(client, {"GET", url(base, "/api/auth/check?nonce=" + percent_encode_nonce(nonce))},
                std::move(stop));
  if (!r) return std::unexpected(r.error());
  // Read first, whatever the status.
  const std::string text = body_text(*r);
  // Tested before the general success check, because 202 is itself a 2xx status and its body would
  // otherwise be parsed.
  if (r->status == 202) return check_status("pending");
  if (r->status == 404) return check_status("not_found");
  if (r->status == 410) {
    auto parsed = json::from_json<CheckResponse>(text);
    // The backend's own record is used when it parses; otherwise the caller still gets a plain
    // "expired", not a failure.
    return parsed ? std::move(*parsed) : check_status("expired");
  }
  if (!http::is_success(r->status))
    return with_body_cause<CheckResponse>(fail("check failed: " + http::status_text(r->status) + " " + text),
                                          *r);
  return with_body_cause(json::from_json<CheckResponse>(text), *r);
}

Result<MeResponse> me(const http::Client& client, std::string_view base, std::string_view token,
                      std::stop_token stop) {
  auto r = send(client, {"GET", url(base, "/api/me"), token}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status)) return fail("me failed: " + http::status_text(r->status));
  return body_record<MeResponse>(*r);
}

Status set_folder(const http::Client& client, std::string_view base, std::string_view token,
                  std::string folder_id, std::string folder_name, std::stop_token stop) {
  const FolderRequest body{.parentId = std::move(folder_id), .parentName = std::move(folder_name)};
  auto r = send(client, {"POST", url(base, "/api/me/folder"), token, json::to_json(body)}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status)) return fail("set folder failed: " + http::status_text(r->status));
  return {};
}

Result<std::vector<VantoraFolder>> list_folders(const http::Client& client, std::string_view base,
                                                std::string_view token, std::stop_token stop) {
  auto r = send(client, {"GET", url(base, "/api/folders"), token}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status)) return fail("folders failed: " + http::status_text(r->status));
  auto parsed = body_record<FoldersResponse>(*r);
  if (!parsed) return std::unexpected(parsed.error());
  // Moved out of the local result; without std::move the whole list would be copied, since it is
  // only a member.
  return std::move(parsed->folders);
}

Result<std::vector<UploadHistoryItem>> list_uploads(const http::Client& client, std::string_view base,
                                                    std::string_view token, std::stop_token stop) {
  auto r = send(client, {"GET", url(base, "/api/uploads?limit=100"), token}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status)) return fail("uploads failed: " + http::status_text(r->status));
  auto parsed = body_record<UploadsResponse>(*r);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->uploads);
}

Result<InitResponse> upload_init(const http::Client& client, std::string_view base, std::string_view token,
                                 std::string filename, uint64_t size, int64_t mtime_ms,
                                 std::stop_token stop) {
  // The value stays in milliseconds, though neither the field nor its JSON key names the unit.
  const InitRequest body{.filename = std::move(filename), .size = size, .mtime = mtime_ms};
  auto r = send(client, {"POST", url(base, "/api/upload/init"), token, json::to_json(body)}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  // Read first, whatever the status.
  const std::string text = body_text(*r);
  if (!http::is_success(r->status))
    return with_body_cause<InitResponse>(
        fail("upload/init failed: " + http::status_text(r->status) + " " + text), *r);
  return with_body_cause(json::from_json<InitResponse>(text), *r);
}

Result<DoneResponse> upload_done(const http::Client& client, std::string_view base, std::string_view token,
                                 std::string video_id, std::string title, std::stop_token stop) {
  const DoneRequest body{.videoId = std::move(video_id), .title = std::move(title)};
  auto r = send(client, {"POST", url(base, "/api/upload/done"), token, json::to_json(body)}, std::move(stop));
  if (!r) return std::unexpected(r.error());
  if (!http::is_success(r->status))
    return with_body_cause<DoneResponse>(
        fail("upload/done failed: " + http::status_text(r->status) + " " + body_text(*r)), *r);
  // Unlike upload_init, a success body that does not parse gives body_record's fixed message, not
  // the parser's.
  return body_record<DoneResponse>(*r);
}

}  // namespace qorv_vantora::api
