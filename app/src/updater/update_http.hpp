// The one HTTP client of the updater's requests (manifest and installer):
// created once per process on first use, connecting within 10 s and done with
// a whole request, body included, within 30 s; no headers of its own (no user
// agent); redirects are followed to any host but never from https to plain http. A creation failure is kept and
// every later use fails with the same "UPDATE.CLIENT_INIT: " text.
//
// Failed requests read "<code>: timeout while contacting <host>",
// "<code>: unexpected response from <host>: <description>" or
// "<code>: <host>: <description>".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vd::updater {

struct UpdateHttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
};

// The shared client's settings, or the kept "UPDATE.CLIENT_INIT: " error.
Result<UpdateHttpLimits, std::string> update_http_client();

// A GET of `url` with the client's limits (`limits` lets tests shorten them).
net::HttpRequest update_request(const net::Url& url, const UpdateHttpLimits& limits);

// The request's host, or "unknown-host".
std::string request_host(const net::Url& url);
std::string request_failure_text(std::string_view code, const net::Url& url, const net::HttpError& error);
std::string status_failure_text(std::string_view code, const net::Url& url, long status);

}  // namespace vd::updater
