/*
 * Answers requests for the page's own URL scheme from the stored front end. Registration hands the
 * front end's address to the request handler, which checks the origin, looks the path up and picks
 * a content type from the extension. Found files and refusals both end in the same helper, so each
 * request is finished exactly once, with a 200 or a 404.
 */
#include "shell/linux/web_scheme.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <utility>

#include "shell/linux/glib_handles.hpp"

namespace qorv_vantora::linux_desktop {

std::string page_url(std::string_view page) {
  return std::string(kPageOrigin) + std::string(page);
}

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin);
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // Only the last path segment is searched, so a dot in a folder name is not taken for an
  // extension. "/js/app.js.map" gives ".map", and ".PNG" matches nothing because the comparison is
  // case-sensitive.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

namespace {

void finish(WebKitURISchemeRequest* request, std::string body, guint status, const char* reason,
            std::string_view content_type) {
  const auto size = static_cast<gint64>(body.size());
  // The body moves to the heap because the stream may be read after this function returns; the
  // free function deletes it with the last reference to the bytes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so only the local one is dropped here.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so that the page's own requests see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& front_end = *static_cast<const shell::StoredFrontEnd*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  // The page's default content is index.html.
  if (path.empty() || path == "/") path = "/index.html";
  if (is_own_page(uri) || uri == kPageOrigin.substr(0, kPageOrigin.size() - 1)) {
    if (auto file = front_end.lookup(path)) {
      finish(request, std::move(*file), 200, "OK", content_type_for(path));
      return;
    }
  }
  finish(request, "Not Found", 404, "Not Found", "text/plain");
}

}  // namespace

void serve_stored_front_end(WebKitWebContext* context, const shell::StoredFrontEnd& front_end) {
  const std::string scheme(kPageScheme);
  // The API wants a mutable pointer, but the handler casts it back to const. No destroy function
  // is passed, as the context does not own the front end.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<shell::StoredFrontEnd*>(&front_end), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qorv_vantora::linux_desktop
