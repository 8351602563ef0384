#include "updater/update_http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace vd::updater {

Result<UpdateHttpLimits, std::string> update_http_client() {
  static std::once_flag once;
  static Result<UpdateHttpLimits, std::string> client = UpdateHttpLimits{};
  std::call_once(once, [] {
    if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      client = unexpected("UPDATE.CLIENT_INIT: " + std::string(curl_easy_strerror(code)));
    }
  });
  return client;
}

net::HttpRequest update_request(const net::Url& url, const UpdateHttpLimits& limits) {
  net::HttpRequest request;
  request.url = url.serialize();
  request.connect_timeout = limits.connect_timeout;
  request.total_timeout = limits.total_timeout;
  request.allow_other_hosts = true;
  request.user_agent.clear();
  return request;
}

std::string request_host(const net::Url& url) { return url.host.empty() ? std::string("unknown-host") : url.host; }

std::string request_failure_text(std::string_view code, const net::Url& url, const net::HttpError& error) {
  if (error.timed_out) return std::string(code) + ": timeout while contacting " + request_host(url);
  return std::string(code) + ": " + request_host(url) + ": " + error.text;
}

std::string status_failure_text(std::string_view code, const net::Url& url, long status) {
  return std::string(code) + ": unexpected response from " + request_host(url) + ": HTTP status " + std::to_string(status);
}

}  // namespace vd::updater
