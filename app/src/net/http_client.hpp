// One HTTP client for every transfer from the data service (catalog, package
// files, chunks, bundles): a GET over http or https only, a total time limit,
// redirects followed by hand and checked hop by hop (never from https to
// http, never to another host unless the request allows it), a cap on the
// body, an access token sent only to the host it belongs to, resumption from
// a byte offset and a streaming sink that can stop the transfer. Error texts
// never carry the requested address: addresses may hold signed queries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace vd::net {

struct HttpRequest {
  std::string url;
  std::chrono::milliseconds total_timeout{20000};
  // Sent as "User-Agent"; empty: no such header.
  std::string user_agent = "Vomardesk";
  // The longest the connection may take to be set up; 0: curl's default.
  std::chrono::milliseconds connect_timeout{0};
  unsigned max_redirects = 10;
  // The body may not exceed this many bytes (declared or received).
  std::uint64_t max_body_bytes = 2ULL * 1024 * 1024;
  // Redirects may go to another host (still https).
  bool allow_other_hosts = false;
  // "Authorization: Bearer <token>" sent only while the request is on this host.
  std::optional<std::string> access_token;
  std::string token_host;
  // Asks for the bytes from this offset on (a Range header) when non-zero.
  std::uint64_t resume_from = 0;
  // Receives the body as it arrives instead of collecting it; false stops
  // the transfer. Called only for the final, successful response.
  std::function<bool(std::span<const std::byte>)> sink;
  // Called once with the final response's status before its first body byte
  // (a server that ignores the range answers 200 and sends everything).
  std::function<void(long status)> on_body_start;
  // Called once when the final response's head is complete, before any body
  // byte: its status and declared length. False stops the transfer
  // (HttpFailure::SinkStopped).
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_head;
  // Polled while transferring; true stops the transfer.
  std::function<bool()> cancelled;
  // Bytes per second, 0 for no limit.
  std::uint64_t max_bytes_per_second = 0;
  // A transfer that moves fewer than `low_speed_bytes` bytes a second for
  // `low_speed_time` (whole seconds) is stalled and ends with a timeout, so a
  // server that stops sending cannot hold a download until the total limit.
  // A zero time: no such limit.
  std::uint64_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{0};
};

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as declared
  std::string body;  // empty when a sink took it
  std::uint64_t body_bytes = 0;
};

enum class HttpFailure { Client, Timeout, Network, TooLarge, Read, RedirectRefused, Cancelled, SinkStopped };

struct HttpError {
  HttpFailure kind = HttpFailure::Network;
  std::string text;
  // The time limit ran out (kind Timeout, or Read when it ran out in the body).
  bool timed_out = false;
  // The transfer stalled below the low-speed limit (with timed_out).
  bool stalled = false;
  // The secure channel could not be set up or kept (handshake, certificate).
  bool secure_channel = false;
};

// Statuses outside 200..299 are a response, not an error (3xx only when the
// redirect limit is zero).
Result<HttpResponse, HttpError> http_get(const HttpRequest& request);

inline constexpr std::string_view kRedirectSchemeText = "redirect to a plain http address refused";
inline constexpr std::string_view kRedirectHostText = "redirect to another host refused";
inline constexpr std::string_view kTooManyRedirectsText = "too many redirects";

}  // namespace vd::net
