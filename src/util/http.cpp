#include "util/http.hpp"

#include <mutex>

#include <curl/curl.h>

namespace util::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

struct Sink {
  const ChunkFn* on_chunk;
  CURL* h;
  uint64_t received = 0;
  uint64_t max_bytes;
  bool too_large = false;
  bool aborted = false;
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  s->received += len;
  if (s->received > s->max_bytes) {
    s->too_large = true;
    return 0;
  }
  std::optional<uint64_t> announced;
  curl_off_t cl = -1;
  if (curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
    announced = static_cast<uint64_t>(cl);
  if (!(*s->on_chunk)(std::string_view(data, len), announced)) {
    s->aborted = true;
    return 0;
  }
  return len;
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(p)) return true;
  return false;
}

}  // namespace

bool url_allowed(std::string_view url, const Options& options) {
  if (url.starts_with("https://")) return true;
  return options.allow_loopback_http && is_loopback_http(url);
}

Result<long, Failure> get(const std::string& url, const Options& options, const ChunkFn& on_chunk) {
  if (!url_allowed(url, options)) return Err(Failure{Failure::Kind::Refused, "only HTTPS URLs are allowed"});
  global_init();
  Easy e;
  if (e.h == nullptr) return Err(Failure{Failure::Kind::Other, "failed to initialise the HTTP client"});
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&on_chunk, e.h, 0, options.max_body_bytes};
  const char* protocols = options.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  if (options.total_timeout.count() > 0)
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "QuiskOn/0.1.0");
  for (auto& h : options.headers) e.headers = curl_slist_append(e.headers, h.c_str());
  if (e.headers != nullptr) curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(e.h);
  if (sink.too_large) return Err(Failure{Failure::Kind::TooLarge, "response larger than allowed"});
  if (sink.aborted) return Err(Failure{Failure::Kind::Aborted, "transfer aborted"});
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    Failure::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? Failure::Kind::Timeout
                         : (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) ? Failure::Kind::Connect
                                                                                              : Failure::Kind::Other;
    return Err(Failure{kind, std::move(text)});
  }
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<Response, Failure> get_all(const std::string& url, const Options& options) {
  Response r;
  auto status = get(url, options, [&](std::string_view chunk, std::optional<uint64_t>) {
    r.body.append(chunk);
    return true;
  });
  if (!status) return Err(std::move(status).error());
  r.status = *status;
  return r;
}

}  // namespace util::http
