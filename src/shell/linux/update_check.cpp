#include "shell/linux/update_check.hpp"

#include "core/http.hpp"
#include "core/text.hpp"

namespace qorv_vantora::linux_desktop {
namespace {

// The start of a body as text, cut at a character boundary.
std::string excerpt(std::string_view body) {
  const bool cut = body.size() > kAnswerExcerptBytes;
  if (cut) {
    size_t end = kAnswerExcerptBytes;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
    body = body.substr(0, end);
  }
  std::string out = text::utf8_lossy(body);
  return cut ? out + "…" : out;
}

}  // namespace

std::string unexpected_answer_text(long status, std::string_view body) {
  std::string out = http::status_text(status);
  if (!body.empty()) out += ": " + excerpt(body);
  return out;
}

Result<std::optional<shell::UpdateRelease>> check_for_update(const UpdaterOptions& options,
                                                             const shell::Version& running,
                                                             std::stop_token stop) {
  const http::Client client(options.http);
  Error failure("cannot check for updates: no update endpoint is configured");
  // The endpoints in order, until one gives an update or says there is none.
  for (const auto& endpoint : options.settings.endpoints) {
    const std::string url = shell::fill_endpoint(endpoint, options.target, options.current_version);
    auto answer = client.send({.method = "GET", .url = url}, stop);
    if (!answer) {
      if (answer.error().is_stopped()) return std::unexpected(answer.error());
      failure = answer.error();
    } else if (answer->status == 204) {
      return std::nullopt;
    } else if (answer->status != 200) {
      failure = Error("update check failed: " + unexpected_answer_text(answer->status, answer->body),
                      answer->body_complete ? std::string() : answer->body_cause);
    } else if (!answer->body_complete) {
      // Broke off, or too long to be read: nothing of it is parsed.
      failure = Error("update check failed: the answer could not be read to its end", answer->body_cause);
    } else {
      return shell::read_update_manifest(answer->body, running, options.platform);
    }
  }
  return std::unexpected(std::move(failure));
}

}  // namespace qorv_vantora::linux_desktop
