#include "net/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "common/percent_encode.hpp"

namespace vd::net {
namespace {

constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_special_scheme(std::string_view s) {
  return std::find(std::begin(kSpecial), std::end(kSpecial), s) != std::end(kSpecial);
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One IPv4 number: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFFFULL) return std::nullopt;
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  std::string_view h = host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  const auto dot = h.rfind('.');
  std::string_view last = dot == std::string_view::npos ? h : h.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return unexpected(std::string("invalid IPv4 address"));
  }
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (1ULL << (8 * rest))) return unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return unexpected(std::string("invalid IPv6 address"));
    std::string inner(input.substr(1, input.size() - 2));
    in6_addr addr{};
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return unexpected(std::string("invalid IPv6 address"));
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  if (!special) return percent_encode(input, PercentSet::Query);
  const std::string decoded = percent_decode(input, false);
  std::string host;
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return unexpected(std::string("invalid international domain name"));
    if (u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return unexpected(std::string("invalid domain character"));
    }
    host += lower(c);
  }
  if (host.empty()) return unexpected(std::string("empty host"));
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `path` (relative to `segments`) with dot segments resolved.
void push_path(std::vector<std::string>& segments, std::string_view path, bool special) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i != path.size() && !is_slash(path[i], special)) continue;
    const std::string_view seg = path.substr(start, i - start);
    const bool last = i == path.size();
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, PercentSet::Path));
    }
    start = i + 1;
  }
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t start = 1;  // skip the leading "/"
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Splits off "?query" and "#fragment" from the rest of the input.
void take_query_fragment(std::string_view& rest, Url& url) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), PercentSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), url.special() ? PercentSet::SpecialQuery : PercentSet::Query);
    rest = rest.substr(0, q);
  }
}

Status parse_authority(std::string_view& rest, Url& url) {
  const bool special = url.special();
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = info.find(':');
    url.username = percent_encode(info.substr(0, colon), PercentSet::Userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(info.substr(colon + 1), PercentSet::Userinfo);
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // The port colon is the last one outside IPv6 brackets.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos &&
                                          (authority.find(']') == std::string_view::npos || colon > authority.find(']'))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) {
    if (special && url.scheme != "file") return unexpected(std::string("empty host"));
    if (has_port) return unexpected(std::string("empty host"));
  } else {
    auto parsed = parse_host(host, special);
    if (!parsed) return unexpected(parsed.error());
    url.host = std::move(*parsed);
    if (url.scheme == "file" && url.host == "localhost") url.host.clear();
  }
  if (has_port && !port.empty()) {
    if (!std::all_of(port.begin(), port.end(), is_digit) || port.size() > 5) {
      return unexpected(std::string("invalid port number"));
    }
    const unsigned long n = std::stoul(std::string(port));
    if (n > 65535) return unexpected(std::string("invalid port number"));
    if (default_port(url.scheme) != static_cast<std::uint16_t>(n)) url.port = static_cast<std::uint16_t>(n);
  }
  return {};
}

std::string clean_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

bool Url::loopback() const {
  if (host == "localhost" || host == "[::1]") return true;
  return host.rfind("127.", 0) == 0 && std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (!host.empty() || special()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!query) return out;
  std::string_view q = *query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq), true),
                     eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (plus_as_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<Url, std::string> parse_url(std::string_view raw, const Url* base) {
  const std::string cleaned = clean_input(raw);
  std::string_view rest = cleaned;
  Url url;
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  std::size_t i = 0;
  if (!rest.empty() && is_alpha(rest[0])) {
    i = 1;
    while (i < rest.size() && (is_alpha(rest[i]) || is_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
  }
  const bool has_scheme = i > 0 && i < rest.size() && rest[i] == ':';
  if (has_scheme) {
    for (std::size_t k = 0; k < i; ++k) url.scheme += lower(rest[k]);
    rest.remove_prefix(i + 1);
    const bool special = url.special();
    if (!special) {
      take_query_fragment(rest, url);
      if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        VD_TRY(parse_authority(rest, url));
        std::vector<std::string> segments;
        push_path(segments, rest.empty() ? rest : rest.substr(1), false);
        url.path = rest.empty() ? "" : join_path(segments);
      } else {
        url.path = percent_encode(rest, PercentSet::Fragment);
      }
      return url;
    }
    const bool slashes = rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true);
    if (!slashes && base && base->scheme == url.scheme) {
      // "http:x" against an http base is a relative reference.
      Url rel = *base;
      rel.fragment.reset();
      rel.query.reset();
      take_query_fragment(rest, rel);
      if (!rest.empty() && is_slash(rest[0], true)) {
        std::vector<std::string> segments;
        push_path(segments, rest.substr(1), true);
        rel.path = join_path(segments);
      } else if (!rest.empty()) {
        auto segments = split_path(base->path);
        if (!segments.empty()) segments.pop_back();
        push_path(segments, rest, true);
        rel.path = join_path(segments);
      } else if (!rel.query) {
        rel.query = base->query;
      }
      return rel;
    }
    while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    take_query_fragment(rest, url);
    VD_TRY(parse_authority(rest, url));
    std::vector<std::string> segments;
    push_path(segments, rest.empty() ? rest : rest.substr(1), true);
    url.path = join_path(segments);
    return url;
  }
  if (base == nullptr) return unexpected(std::string("relative URL without a base"));
  if (!base->special()) {
    if (!rest.empty() && rest[0] == '#') {
      Url out = *base;
      out.fragment = percent_encode(rest.substr(1), PercentSet::Fragment);
      return out;
    }
    return unexpected(std::string("relative URL with a cannot-be-a-base base"));
  }
  Url out;
  out.scheme = base->scheme;
  if (rest.size() >= 2 && is_slash(rest[0], true) && is_slash(rest[1], true)) {
    rest.remove_prefix(2);
    take_query_fragment(rest, out);
    VD_TRY(parse_authority(rest, out));
    std::vector<std::string> segments;
    push_path(segments, rest.empty() ? rest : rest.substr(1), true);
    out.path = join_path(segments);
    return out;
  }
  out.username = base->username;
  out.password = base->password;
  out.host = base->host;
  out.port = base->port;
  const bool query_only = !rest.empty() && rest[0] == '?';
  take_query_fragment(rest, out);
  if (rest.empty()) {
    out.path = base->path;
    // An empty reference or "#x" keeps the base's query.
    if (!query_only) out.query = base->query;
    return out;
  }
  std::vector<std::string> segments;
  if (is_slash(rest[0], true)) {
    push_path(segments, rest.substr(1), true);
  } else {
    segments = split_path(base->path);
    if (!segments.empty()) segments.pop_back();
    push_path(segments, rest, true);
  }
  out.path = join_path(segments);
  return out;
}

}  // namespace vd::net
