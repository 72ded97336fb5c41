#include "core/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"

namespace qorv_vantora::http {
namespace {

// libcurl's buffer for a request body read from a source: large enough that a 10 MiB body costs
// few reads and sends, small enough to keep the footprint of an upload low (bench/bench_tus_upload).
constexpr long kUploadBufferSize = 512 * 1024;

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

// "curl code 28 (Timeout was reached)"
std::string code_text(CURLcode code) {
  return "curl code " + std::to_string(static_cast<int>(code)) + " (" + curl_easy_strerror(code) + ")";
}

// Why a transfer failed: libcurl's code and name, its detailed message, and the system's errno.
std::string transfer_cause(CURL* h, CURLcode code, const char* detail) {
  std::string out = code_text(code);
  if (detail[0] != '\0') out.append(": ").append(detail);
  long os_errno = 0;
  if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    out.append("; ").append(file_io::os_error_text(static_cast<int>(os_errno)));
  return out;
}

// A CR or LF would end the header line early and start one of the caller's choosing; a NUL cuts it.
std::optional<std::string> refused_header(std::string_view line) {
  constexpr std::string_view kBreaking("\r\n\0", 3);
  if (line.find_first_of(kBreaking) == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, line.find(':'));
  if (name.find_first_of(kBreaking) != std::string_view::npos)
    return "refused to send a header whose name holds CR, LF or NUL";
  // Never the value: it may be a secret.
  return "refused to send header \"" + std::string(name) + "\": its value holds CR, LF or NUL";
}

// Sets options on one handle; the first that fails stops the rest and is kept for the cause.
class Options {
 public:
  explicit Options(CURL* h) : h_(h) {}

  template <class T>
  Options& set(CURLoption option, T value) {
    if (code_ == CURLE_OK) {
      code_ = curl_easy_setopt(h_, option, value);
      if (code_ != CURLE_OK) failed_ = option;
    }
    return *this;
  }
  bool ok() const { return code_ == CURLE_OK; }
  std::string cause() const {
    const curl_easyoption* o = curl_easy_option_by_id(failed_);
    const std::string name = o ? std::string("CURLOPT_") + o->name : "option " + std::to_string(failed_);
    return "setting " + name + ": " + code_text(code_);
  }

 private:
  CURL* h_;
  CURLcode code_ = CURLE_OK;
  CURLoption failed_{};
};

// What one exchange collects while curl runs it.
struct Transfer {
  Response response{};
  const std::string* url = nullptr;
  bool head_request = false;  // the answer's Content-Length announces no body
  long last_status = 0;       // of the latest status line (1xx answers come before the final one)
  bool headers_done = false;  // the final answer's header block has ended
  const BodySink* sink = nullptr;
  std::optional<Error> sink_error{};  // why the sink aborted the transfer
  std::string body_refused{};         // why a body to be held in memory was not read
};

// Stops reading a body that would be held in memory whole and is too long for that: nothing of it
// is kept, and the reason goes to the log and into the answer.
void refuse_body(Transfer& t, std::string cause) {
  log::logger<log_target::kHttp>()->warn("the answer from {} is not read: {}", url_for_log(*t.url), cause);
  t.body_refused = std::move(cause);
  t.response.body.clear();
  t.response.body.shrink_to_fit();
}

// Whether the final answer announces a body longer than may be held in memory.
bool declares_too_long_a_body(Transfer& t) {
  if (t.sink || t.head_request || t.response.status == 204 || t.response.status == 304) return false;
  const auto declared = t.response.content_length();
  if (!declared || *declared <= kMaxBodyInMemory) return false;
  refuse_body(t, "the body's Content-Length, " + std::to_string(*declared) + " bytes, is over the limit of " +
                     std::to_string(kMaxBodyInMemory) + " bytes");
  return true;
}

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
      if (declares_too_long_a_body(*t)) return 0;  // aborts the transfer before any of the body
      if (t->sink && t->sink->start) {
        if (auto started = t->sink->start(t->response); !started) {
          t->sink_error = std::move(started.error());
          return 0;  // aborts the transfer
        }
      }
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
  const size_t n = size * count;
  if (!t->sink) {
    // A body without a Content-Length, or with a false one, is stopped as soon as it passes the limit.
    if (const uint64_t arrived = t->response.body.size() + n; arrived > kMaxBodyInMemory) {
      refuse_body(*t, "the body passed the limit of " + std::to_string(kMaxBodyInMemory) +
                          " bytes: " + std::to_string(arrived) + " bytes had arrived");
      return 0;  // anything but n aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
  }
  if (auto written = t->sink->write(std::span<const char>(data, n)); !written) {
    t->sink_error = std::move(written.error());
    return 0;  // anything but n aborts the transfer
  }
  return n;
}

// A request body streamed from a BodySource.
struct Upload {
  const BodySource* source;
  const std::string* url;
  std::stop_token stop;
  uint64_t given = 0;            // bytes handed to libcurl
  bool started = false;          // a first attempt at sending the request was made
  std::optional<Error> error{};  // why the transfer was aborted from here
};

size_t on_read(char* data, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  const uint64_t left = u->source->length - u->given;
  if (left == 0) return 0;
  // The file read behind a source can be slow; a stop must not wait for the rest of the body.
  if (u->stop.stop_requested()) {
    u->error = Error::stopped();
    return CURL_READFUNC_ABORT;
  }
  const auto want = static_cast<size_t>(std::min<uint64_t>(left, size * count));
  auto n = u->source->read(std::span<char>(data, want));
  if (!n) {
    u->error = std::move(n.error());
    return CURL_READFUNC_ABORT;
  }
  if (*n == 0 || *n > want) {
    u->error = Error(send_error_text(*u->url), "the request body source gave " + std::to_string(*n) +
                                                   " bytes at " + std::to_string(u->given) + " where " +
                                                   std::to_string(want) + " were asked for");
    return CURL_READFUNC_ABORT;
  }
  u->given += *n;
  return *n;
}

// Called before every attempt at sending the request. libcurl starts a request over on a fresh
// connection when a reused one closes before any answer came; once part of the body went out, that
// would send it again (the server may have kept that part), so the send fails instead.
int on_attempt(void* user, char*, char*, int, int) {
  auto* u = static_cast<Upload*>(user);
  if (std::exchange(u->started, true) && u->given > 0) {
    u->error = Error(send_error_text(*u->url), "the connection closed while the request body was going out");
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

}  // namespace

void init_process() {
  ::unsetenv("SSLKEYLOGFILE");
  global_init();
}

std::string send_error_text(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}

std::string_view url_for_log(std::string_view url) {
  return url.substr(0, url.find_first_of("?#"));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<uint64_t> Response::content_length() const {
  const auto value = header("content-length");
  if (!value) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return n;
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
    if (!share) return;
    // The pool of connections, with the name lookups and TLS sessions that go with it. Cookies are
    // deliberately not shared (and never enabled), so none are kept.
    const bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      // Sends then run without a shared pool, each on a connection of its own.
      curl_share_cleanup(share);
      share = nullptr;
    }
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
  const auto send_error = [&](std::string cause) {
    return fail(send_error_text(request.url), std::move(cause));
  };
  for (const auto& line : request.headers) {
    if (auto refused = refused_header(line)) return fail(std::move(*refused));
  }
  if (stop.stop_requested()) return stopped();

  // Held until the handles below are gone.
  std::unique_lock pool(impl_->pool_in_use, std::try_to_lock);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return send_error("curl_easy_init or curl_multi_init failed");
  CURL* h = easy.get();

  const auto* memory_body = std::get_if<std::string_view>(&request.body);
  const auto* source_body = std::get_if<BodySource>(&request.body);
  const bool has_body = memory_body || source_body;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&](const char* line) {
    headers.reset(curl_slist_append(headers.release(), line));
    return headers != nullptr;
  };
  bool has_content_type = false;
  for (const auto& line : request.headers) {
    has_content_type = has_content_type || iequals(line.substr(0, line.find(':')), "content-type");
    if (!add_header(line.c_str())) return send_error("curl_slist_append failed");
  }
  if (has_body) {
    // A body without a type of its own goes out without one rather than with curl's form type.
    if (!has_content_type && !add_header("Content-Type:")) return send_error("curl_slist_append failed");
    // The body follows the headers at once: no "Expect: 100-continue" and no wait for its answer.
    if (!add_header("Expect:")) return send_error("curl_slist_append failed");
  }

  Transfer t{.url = &request.url, .head_request = request.method == "HEAD"};
  if (request.sink) t.sink = &*request.sink;
  Upload upload{.source = source_body, .url = &request.url, .stop = stop};
  char detail[CURL_ERROR_SIZE] = {};
  // Only the carried roots: no CA file or directory of the system is consulted.
  curl_blob roots{const_cast<char*>(impl_->config.roots_pem.data()), impl_->config.roots_pem.size(),
                  CURL_BLOB_NOCOPY};
  Options options(h);
  options.set(CURLOPT_ERRORBUFFER, detail)
      .set(CURLOPT_URL, request.url.c_str())
      // The URL may come from an answer (an upload endpoint): speak HTTP and nothing else.
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_USERAGENT, impl_->config.user_agent.c_str())
      .set(CURLOPT_CAINFO_BLOB, &roots)
      .set(CURLOPT_CAINFO, nullptr)
      .set(CURLOPT_CAPATH, nullptr)
      .set(CURLOPT_HEADERFUNCTION, &on_header)
      .set(CURLOPT_HEADERDATA, &t)
      .set(CURLOPT_WRITEFUNCTION, &on_body)
      .set(CURLOPT_WRITEDATA, &t);
  if (impl_->share && pool.owns_lock()) options.set(CURLOPT_SHARE, impl_->share);
  if (request.stall_limit) {
    // No limit on the whole: the exchange ends when less than one byte a second moved for the
    // whole stall limit, or when connecting takes that long.
    const long seconds = std::max<long>(1, static_cast<long>(request.stall_limit->count()));
    options.set(CURLOPT_TIMEOUT_MS, 0L)
        .set(CURLOPT_CONNECTTIMEOUT_MS, seconds * 1000)
        .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
        .set(CURLOPT_LOW_SPEED_TIME, seconds);
  } else {
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->config.timeout.count()));
  }

  if (request.method == "HEAD") {
    options.set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || has_body) {
    if (request.method != "POST" || !has_body) options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (memory_body) {
      // Sent from the caller's buffer without a copy of the whole body.
      options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(memory_body->size()))
          .set(CURLOPT_POSTFIELDS, memory_body->data());
    } else if (source_body) {
      options.set(CURLOPT_POST, 1L)
          .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source_body->length))
          .set(CURLOPT_READFUNCTION, &on_read)
          .set(CURLOPT_READDATA, &upload)
          .set(CURLOPT_PREREQFUNCTION, &on_attempt)
          .set(CURLOPT_PREREQDATA, &upload)
          .set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    }
  }
  if (headers) options.set(CURLOPT_HTTPHEADER, headers.get());
  if (!options.ok()) return send_error(options.cause());

  if (const CURLMcode mc = curl_multi_add_handle(multi.get(), h); mc != CURLM_OK)
    return send_error(std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc));
  CURLcode result = CURLE_OK;
  std::string multi_failure;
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
      if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
        multi_failure = std::string("curl_multi_perform: ") + curl_multi_strerror(mc);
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
      if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, 5000, nullptr); mc != CURLM_OK) {
        multi_failure = std::string("curl_multi_poll: ") + curl_multi_strerror(mc);
        break;
      }
    }
  }
  // Detaching mid-transfer closes that connection instead of returning it to the pool.
  curl_multi_remove_handle(multi.get(), h);
  if (stop_seen) return stopped();
  // A body that could not be read to its end never counts as sent, whatever came back.
  if (upload.error) return std::unexpected(std::move(*upload.error));
  if (t.sink_error) return std::unexpected(std::move(*t.sink_error));

  if (multi_failure.empty() && result == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) t.response.status = code;
    if (t.response.status == 0) return send_error("no status line in the answer");
    return std::move(t.response);
  }
  std::string cause = multi_failure.empty() ? transfer_cause(h, result, detail) : multi_failure;
  if (!t.headers_done) {
    // The multi interface's own failures have no transfer code to give.
    if (!multi_failure.empty()) return send_error(std::move(cause));
    return std::unexpected(Error::curl(result, send_error_text(request.url), std::move(cause)));
  }
  t.response.body_complete = false;
  t.response.body_cause = t.body_refused.empty() ? std::move(cause) : std::move(t.body_refused);
  return std::move(t.response);
}

namespace {

struct Phrase {
  long code;
  std::string_view text;
};

// The reason phrases of the IANA HTTP status code registry.
constexpr std::array kPhrases = {
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{102, "Processing"},
    Phrase{103, "Early Hints"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non-Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"},
    Phrase{226, "IM Used"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Content Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Content"},
    Phrase{423, "Locked"},
    Phrase{424, "Failed Dependency"},
    Phrase{425, "Too Early"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"},
    Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"},
    Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

}  // namespace

std::string status_text(long code) {
  std::string out = std::to_string(code) + " ";
  for (const auto& p : kPhrases) {
    if (p.code == code) return out.append(p.text);
  }
  return out + "<unknown status code>";
}

}  // namespace qorv_vantora::http
