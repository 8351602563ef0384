#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "net/url.hpp"

namespace vd::net {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

std::string_view header_value(std::string_view line, std::size_t name_len) {
  std::string_view v = line.substr(name_len);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  return v;
}

// What one hop's callbacks saw and why they stopped it.
struct Transfer {
  const HttpRequest* request = nullptr;
  long status = 0;
  bool headers_done = false;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;
  HttpResponse* response = nullptr;
  std::optional<HttpFailure> stopped;
  bool body_started = false;

  bool redirecting() const { return status >= 300 && status < 400 && location.has_value(); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after "100 Continue"): start over.
    t->location.reset();
    t->content_length.reset();
    t->headers_done = false;
    const auto space = line.find(' ');
    t->status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if (iequals_prefix(line, "location:")) {
    t->location = std::string(header_value(line, 9));
  } else if (iequals_prefix(line, "content-length:")) {
    const std::string v(header_value(line, 15));
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (!v.empty() && end != nullptr && *end == '\0') t->content_length = n;
  } else if (line == "\r\n" || line == "\n") {
    t->headers_done = true;
    if (t->status >= 100 && t->status < 200) return size * count;
    if (t->redirecting()) return size * count;
    if (t->request->on_head && !t->request->on_head(t->status, t->content_length)) {
      t->stopped = HttpFailure::SinkStopped;
      return 0;
    }
    if (t->content_length && *t->content_length > t->request->max_body_bytes) {
      t->stopped = HttpFailure::TooLarge;
      return 0;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirecting()) return n;  // the body of a redirect is not wanted
  if (t->request->cancelled && t->request->cancelled()) {
    t->stopped = HttpFailure::Cancelled;
    return 0;
  }
  if (!t->body_started) {
    t->body_started = true;
    if (t->request->on_body_start) t->request->on_body_start(t->status);
  }
  if (t->response->body_bytes + n > t->request->max_body_bytes) {
    t->stopped = HttpFailure::TooLarge;
    return 0;
  }
  t->response->body_bytes += n;
  if (t->request->sink) {
    if (!t->request->sink(std::as_bytes(std::span(data, n)))) {
      t->stopped = HttpFailure::SinkStopped;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->stopped = HttpFailure::Cancelled;
    return 1;
  }
  return 0;
}

HttpError error(HttpFailure kind, std::string text, bool timed_out = false) {
  return HttpError{kind, std::move(text), timed_out || kind == HttpFailure::Timeout};
}

bool is_secure_channel_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

Result<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  global_init();
  const auto deadline = Clock::now() + request.total_timeout;
  auto first = parse_url(request.url);
  if (!first) return unexpected(error(HttpFailure::Client, first.error()));
  Url current = std::move(*first);
  if (current.scheme != "http" && current.scheme != "https") {
    return unexpected(error(HttpFailure::Client, "unsupported URL scheme"));
  }
  if (current.scheme == "http" && !current.loopback()) {
    return unexpected(error(HttpFailure::Client, "plain http is only allowed to this machine"));
  }
  for (unsigned hop = 0;; ++hop) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return unexpected(error(HttpFailure::Timeout, "operation timed out"));
    EasyHandle easy;
    if (easy.h == nullptr) return unexpected(error(HttpFailure::Client, "cannot create a transfer handle"));
    HttpResponse response;
    Transfer t;
    t.request = &request;
    t.response = &response;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string address = current.serialize();
    curl_easy_setopt(easy.h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (request.connect_timeout.count() > 0) {
      curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    }
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &t);
    if (!request.user_agent.empty()) curl_easy_setopt(easy.h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.low_speed_time.count() > 0) {
      curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(request.low_speed_bytes, 1)));
      curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    if (request.max_bytes_per_second > 0) {
      curl_easy_setopt(easy.h, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(request.max_bytes_per_second));
    }
    // A plain Range header: a server that ignores it answers 200 with the
    // whole body, which the caller sees through on_body_start.
    const std::string range = std::to_string(request.resume_from) + "-";
    if (request.resume_from > 0) curl_easy_setopt(easy.h, CURLOPT_RANGE, range.c_str());
    if (request.access_token && !request.token_host.empty() && current.host == request.token_host) {
      easy.headers = curl_slist_append(easy.headers, ("Authorization: Bearer " + *request.access_token).c_str());
      curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
    }
    const CURLcode code = curl_easy_perform(easy.h);
    if (t.stopped) {
      switch (*t.stopped) {
        case HttpFailure::TooLarge: return unexpected(error(HttpFailure::TooLarge, "response body too large"));
        case HttpFailure::Cancelled: return unexpected(error(HttpFailure::Cancelled, "transfer cancelled"));
        default: return unexpected(error(HttpFailure::SinkStopped, "transfer stopped by its receiver"));
      }
    }
    if (code != CURLE_OK) {
      const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
      const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
      // The low-speed limit ends a transfer before the total limit does.
      const bool stalled = timed_out && request.low_speed_time.count() > 0 && Clock::now() < deadline;
      HttpError e;
      // Once the headers are in, a failure is one of reading the body.
      if (t.headers_done && t.status >= 200) e = error(HttpFailure::Read, text, timed_out);
      else if (timed_out) e = error(HttpFailure::Timeout, text);
      else e = error(HttpFailure::Network, text);
      e.stalled = stalled;
      e.secure_channel = is_secure_channel_failure(code);
      return unexpected(std::move(e));
    }
    response.status = t.status;
    response.content_length = t.content_length;
    if (!t.redirecting() || request.max_redirects == 0) return response;
    if (hop >= request.max_redirects) return unexpected(error(HttpFailure::Network, std::string(kTooManyRedirectsText)));
    auto next = parse_url(*t.location, &current);
    if (!next) return unexpected(error(HttpFailure::RedirectRefused, "invalid redirect address: " + next.error()));
    const bool plain = next->scheme == "http";
    if ((next->scheme != "http" && next->scheme != "https") || (plain && (current.scheme == "https" || !next->loopback()))) {
      return unexpected(error(HttpFailure::RedirectRefused, std::string(kRedirectSchemeText)));
    }
    if (!request.allow_other_hosts && (next->host != current.host || next->port != current.port)) {
      return unexpected(error(HttpFailure::RedirectRefused, std::string(kRedirectHostText)));
    }
    current = std::move(*next);
  }
}

}  // namespace vd::net
