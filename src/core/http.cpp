#include "core/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <charconv>
#include <mutex>

namespace qorv_vantora::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What one exchange collects while curl runs it.
struct Transfer {
  Response response;
  long last_status = 0;       // of the latest status line (1xx answers come before the final one)
  bool headers_done = false;  // the final answer's header block has ended
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t->headers_done) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 204 No Content", also without a reason phrase ("HTTP/1.1 204 ").
    t->response.headers.clear();
    t->last_status = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const auto code = line.substr(sp + 1);
      std::from_chars(code.data(), code.data() + code.size(), t->last_status);
    }
    return n;
  }
  if (line.empty()) {
    if (t->last_status >= 200) {
      t->headers_done = true;
      t->response.status = t->last_status;
    }
    return n;
  }
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

}  // namespace

std::string send_error_text(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct Client::Impl {
  Config config;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // libcurl does not support a shared connection pool in use by concurrent transfers on several
  // threads: the pool serves one send at a time, and a send that overlaps it gets its own connection.
  std::mutex pool_in_use;

  explicit Impl(Config c) : config(std::move(c)) {
    global_init();
    share = curl_share_init();
    if (!share) return;  // sends then run without a shared pool
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // The pool of connections, with the name lookups and TLS sessions that go with it. Cookies are
    // deliberately not shared (and never enabled), so none are kept.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    if (share) curl_share_cleanup(share);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

Client::Client(Config config) : impl_(std::make_shared<Impl>(std::move(config))) {}

Result<Response> Client::send(const Request& request, std::stop_token stop) const {
  const auto send_error = [&] { return fail(send_error_text(request.url)); };
  if (stop.stop_requested()) return stopped();

  // Held until the handles below are gone.
  std::unique_lock pool(impl_->pool_in_use, std::try_to_lock);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return send_error();
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  bool has_content_type = false;
  for (const auto& line : request.headers) {
    has_content_type = has_content_type || iequals(line.substr(0, line.find(':')), "content-type");
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
    if (!headers) return send_error();
  }
  // A body without a type of its own goes out without one rather than with curl's form type.
  if (request.body && !has_content_type) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));

  Transfer t;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The URL may come from an answer (an upload endpoint): speak HTTP and nothing else.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (impl_->share && pool.owns_lock()) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->config.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->config.timeout.count()));
  // Only the carried roots: no CA file or directory of the system is consulted.
  curl_blob roots{const_cast<char*>(impl_->config.roots_pem.data()), impl_->config.roots_pem.size(),
                  CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      // Sent from the caller's buffer without a copy of the whole body.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return send_error();
  CURLcode result = CURLE_OK;
  bool stop_seen = false;
  {
    // Wakes the wait below at once; destroyed before the multi handle is.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    for (;;) {
      if (stop.stop_requested()) {
        stop_seen = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      // curl shortens the wait to its own timers; a stop wakes it at once.
      if (curl_multi_poll(multi.get(), nullptr, 0, 5000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Detaching mid-transfer closes that connection instead of returning it to the pool.
  curl_multi_remove_handle(multi.get(), h);
  if (stop_seen) return stopped();

  if (result == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) t.response.status = code;
    if (t.response.status == 0) return send_error();
    return std::move(t.response);
  }
  if (!t.headers_done) return send_error();
  t.response.body_complete = false;
  return std::move(t.response);
}

}  // namespace qorv_vantora::http
