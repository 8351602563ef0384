// URLs as web browsers read them, for the addresses the data service hands
// out: absolute parsing, resolution of a relative reference against a base,
// and serialisation. Special schemes (http, https, ws, wss, ftp, file) get
// their host checked and lower-cased, default ports dropped, dot segments
// removed and unsafe characters percent-encoded; other schemes keep their
// text after the colon as an opaque path. Hosts outside ASCII are refused
// rather than converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace vd::net {

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::string host;  // empty: none; IPv6 with its brackets
  std::optional<std::uint16_t> port;  // absent: the scheme's default
  std::string path;   // "/..." for special schemes
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The whole URL in its canonical text.
  std::string serialize() const;
  // Host is localhost, 127.0.0.0/8 or [::1].
  bool loopback() const;
  // The query split at "&" (empty pairs skipped), each at its first "=",
  // both sides percent-decoded with "+" read as a blank.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

// Error texts: "relative URL without a base", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character", "invalid international domain name".
Result<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace vd::net
