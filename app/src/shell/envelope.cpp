#include "shell/envelope.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "common/json_strict.hpp"

namespace vd::shell {

namespace {

using json::Json;

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t p) {
  while (p < s.size() && is_space(s[p])) ++p;
  return p;
}

// Past the closing quote of the string that starts at `p`, or npos.
std::size_t skip_string(std::string_view s, std::size_t p) {
  if (p >= s.size() || s[p] != '"') return npos;
  for (++p; p < s.size(); ++p) {
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '"') {
      return p + 1;
    }
  }
  return npos;
}

// Past the value that starts at `p`, or npos. Only finds the value's extent:
// its grammar and depth are checked afterwards. Brackets are counted in a
// loop, so no nesting can exhaust the stack.
std::size_t skip_value(std::string_view s, std::size_t p) {
  if (p >= s.size()) return npos;
  if (s[p] == '"') return skip_string(s, p);
  if (s[p] == '{' || s[p] == '[') {
    std::size_t open = 0;
    while (p < s.size()) {
      const char c = s[p];
      if (c == '"') {
        p = skip_string(s, p);
        if (p == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') ++open;
      if (c == '}' || c == ']') {
        if (--open == 0) return p + 1;
      }
      ++p;
    }
    return npos;
  }
  const std::size_t start = p;
  while (p < s.size() && !is_space(s[p]) && s[p] != ',' && s[p] != '}' && s[p] != ']') ++p;
  return p == start ? npos : p;
}

struct Member {
  std::string key;
  std::string_view value;
  bool checked = false;  // already known to be valid JSON within the nesting bound
  bool left = false;     // left unchecked for its reader (an invoke's large arguments)
};

std::size_t surely_valid_value_end(std::string_view s, std::size_t p, std::size_t max_depth);

// The members of the top-level object, as raw texts; none when the text is
// not shaped like one object.
std::optional<std::vector<Member>> split_members(std::string_view s) {
  std::vector<Member> out;
  std::size_t p = skip_space(s, 0);
  if (p >= s.size() || s[p] != '{') return std::nullopt;
  p = skip_space(s, p + 1);
  if (p < s.size() && s[p] == '}') {
    p = skip_space(s, p + 1);
    return p == s.size() ? std::optional(std::move(out)) : std::nullopt;
  }
  for (;;) {
    const std::size_t key_end = skip_string(s, p);
    if (key_end == npos) return std::nullopt;
    Json key = Json::parse(s.substr(p, key_end - p), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    p = skip_space(s, key_end);
    if (p >= s.size() || s[p] != ':') return std::nullopt;
    p = skip_space(s, p + 1);
    // One walk both finds and checks most values (a large argument object is
    // then read once here); where it is not sure, or ends a scalar before
    // skip_value would, the plain extent stands and check_value decides.
    std::size_t value_end = surely_valid_value_end(s, p, json::kMaxDepth - 1);
    bool checked = value_end != npos;
    if (checked && value_end < s.size() && s[p] != '"' && s[p] != '{' && s[p] != '[') {
      const char next = s[value_end];
      checked = is_space(next) || next == ',' || next == '}' || next == ']';
    }
    if (!checked) value_end = skip_value(s, p);
    if (value_end == npos) return std::nullopt;
    out.push_back({key.get<std::string>(), s.substr(p, value_end - p), checked});
    p = skip_space(s, value_end);
    if (p >= s.size()) return std::nullopt;
    if (s[p] == '}') break;
    if (s[p] != ',') return std::nullopt;
    p = skip_space(s, p + 1);
  }
  return skip_space(s, p + 1) == s.size() ? std::optional(std::move(out)) : std::nullopt;
}

// Checks one member value's grammar and nesting without building it.
class DepthCheck {
 public:
  explicit DepthCheck(std::size_t limit) : limit_(limit) {}
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(std::string&) { return true; }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep = false;

 private:
  bool enter() {
    if (++depth_ > limit_) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t limit_;
  std::size_t depth_ = 0;
};

std::string member_error(std::string_view key, std::string_view reason) {
  return "invalid message member `" + std::string(key) + "`: " + std::string(reason);
}

// The member's value is well-formed JSON within the nesting bound (the
// envelope itself is the first level). Most values pass the quick check; the
// parser decides the rest and words every refusal.
std::optional<std::string> check_value(const Member& m) {
  if (m.checked || m.left || surely_valid_json(m.value, json::kMaxDepth - 1)) return std::nullopt;
  DepthCheck check(json::kMaxDepth - 1);
  const bool ok = Json::sax_parse(m.value.begin(), m.value.end(), &check);
  if (ok) return std::nullopt;
  if (check.too_deep) return "message nests deeper than " + std::to_string(json::kMaxDepth) + " levels";
  return member_error(m.key, "not valid JSON");
}

const Member* find(const std::vector<Member>& members, std::string_view key) {
  for (const Member& m : members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

}  // namespace

namespace {

// Past the number that starts at `p` when it is well-formed and its value
// cannot overflow a double (the parser refuses one that does), or npos. At
// most 300 digits before the point, with a positive exponent counted in,
// is safely below the largest double.
std::size_t skip_safe_number(std::string_view s, std::size_t p) {
  auto digit = [&s](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  if (p < s.size() && s[p] == '-') ++p;
  const std::size_t int_start = p;
  if (!digit(p)) return npos;
  if (s[p] == '0') {
    ++p;
  } else {
    while (digit(p)) ++p;
  }
  std::size_t magnitude = p - int_start;
  if (p < s.size() && s[p] == '.') {
    if (!digit(++p)) return npos;
    while (digit(p)) ++p;
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    const bool negative = p < s.size() && s[p] == '-';
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digit(p)) return npos;
    std::size_t exponent = 0;
    while (digit(p)) exponent = std::min<std::size_t>(exponent * 10 + static_cast<std::size_t>(s[p++] - '0'), 100000);
    if (!negative) magnitude += exponent;
  }
  return magnitude <= 300 ? p : npos;
}

// Past the string that starts at `p` when it holds only printable ASCII and
// two-character escapes, or npos (other strings are left to the parser,
// which checks their UTF-8 and \u escapes).
std::size_t skip_plain_string(std::string_view s, std::size_t p) {
  for (++p; p < s.size(); ++p) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c == '"') return p + 1;
    if (c < 0x20 || c >= 0x80) return npos;
    if (c == '\\') {
      if (++p >= s.size()) return npos;
      const char e = s[p];
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return npos;
    }
  }
  return npos;
}

}  // namespace

std::string refused_message_id(std::string_view head, std::string_view tail) {
  const auto digits_ok = [](std::string_view d) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    return !d.empty() && r.ec == std::errc() && r.ptr == d.data() + d.size() && (d.size() == 1 || d[0] != '0');
  };
  // {"id":N followed by , or }
  std::size_t p = skip_space(head, 0);
  if (p < head.size() && head[p] == '{') {
    p = skip_space(head, p + 1);
    if (head.substr(p, 4) == "\"id\"") {
      p = skip_space(head, p + 4);
      if (p < head.size() && head[p] == ':') {
        p = skip_space(head, p + 1);
        std::size_t e = p;
        while (e < head.size() && head[e] >= '0' && head[e] <= '9') ++e;
        const std::size_t after = skip_space(head, e);
        if (after < head.size() && (head[after] == ',' || head[after] == '}') && digits_ok(head.substr(p, e - p))) {
          return std::string(head.substr(p, e - p));
        }
      }
    }
  }
  // , "id":N } at the end
  std::size_t e = tail.size();
  while (e > 0 && is_space(tail[e - 1])) --e;
  if (e == 0 || tail[e - 1] != '}') return "null";
  --e;
  while (e > 0 && is_space(tail[e - 1])) --e;
  std::size_t b = e;
  while (b > 0 && tail[b - 1] >= '0' && tail[b - 1] <= '9') --b;
  const std::string_view digits = tail.substr(b, e - b);
  std::size_t q = b;
  while (q > 0 && is_space(tail[q - 1])) --q;
  if (q == 0 || tail[q - 1] != ':') return "null";
  --q;
  while (q > 0 && is_space(tail[q - 1])) --q;
  if (q < 4 || tail.substr(q - 4, 4) != "\"id\"") return "null";
  q -= 4;
  while (q > 0 && is_space(tail[q - 1])) --q;
  if (q == 0 || tail[q - 1] != ',' || !digits_ok(digits)) return "null";
  return std::string(digits);
}

namespace {

// Past the value that starts at `p` when it is surely valid JSON nesting at
// most `max_depth` levels (as surely_valid_json decides), or npos.
std::size_t surely_valid_value_end(std::string_view s, std::size_t p, std::size_t max_depth) {
  std::vector<char> open;  // '{' or '[' per level, walked without recursion
  for (;;) {
    // A value starts at p.
    if (p >= s.size()) return npos;
    const char c = s[p];
    if (c == '{' || c == '[') {
      if (open.size() >= max_depth) return npos;
      open.push_back(c);
      p = skip_space(s, p + 1);
      if (p < s.size() && s[p] == (c == '{' ? '}' : ']')) {
        open.pop_back();
        ++p;
      } else if (c == '{') {
        if (p >= s.size() || s[p] != '"' || (p = skip_plain_string(s, p)) == npos) return npos;
        p = skip_space(s, p);
        if (p >= s.size() || s[p] != ':') return npos;
        p = skip_space(s, p + 1);
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      p = skip_plain_string(s, p);
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (s.substr(p, word.size()) != word) return npos;
      p += word.size();
    } else {
      p = skip_safe_number(s, p);
    }
    if (p == npos) return npos;
    // After a value: close levels, or go on to the next member or element.
    for (;;) {
      if (open.empty()) return p;
      p = skip_space(s, p);
      if (p >= s.size()) return npos;
      const char top = open.back();
      if (s[p] == (top == '{' ? '}' : ']')) {
        open.pop_back();
        ++p;
        continue;
      }
      if (s[p] != ',') return npos;
      p = skip_space(s, p + 1);
      if (top == '{') {
        if (p >= s.size() || s[p] != '"' || (p = skip_plain_string(s, p)) == npos) return npos;
        p = skip_space(s, p);
        if (p >= s.size() || s[p] != ':') return npos;
        p = skip_space(s, p + 1);
      }
      break;
    }
  }
}

}  // namespace

bool surely_valid_json(std::string_view s, std::size_t max_depth) {
  const std::size_t end = surely_valid_value_end(s, skip_space(s, 0), max_depth);
  return end != npos && skip_space(s, end) == s.size();
}

namespace {

// The envelope of the split members: the checks in their order.
Result<Envelope, EnvelopeError> envelope_of(const std::optional<std::vector<Member>>& members) {
  EnvelopeError error;
  auto fail = [&error](std::string message) {
    error.message = std::move(message);
    return unexpected(std::move(error));
  };
  if (!members) return fail("invalid message: not a JSON object");

  Envelope env;
  const Member* id = find(*members, "id");
  if (id != nullptr && !check_value(*id)) {
    const Json value = Json::parse(id->value);
    if (value.is_primitive()) error.id_json = std::string(id->value);
    if (value.is_number_unsigned()) env.id = value.get<std::uint64_t>();
  }
  for (std::size_t i = 0; i < members->size(); ++i) {
    const Member& m = (*members)[i];
    for (std::size_t k = 0; k < i; ++k) {
      if ((*members)[k].key == m.key) return fail("invalid message: duplicate field `" + m.key + "`");
    }
    if (auto bad = check_value(m)) return fail(std::move(*bad));
  }
  if (id == nullptr) return fail("invalid message: " + json::missing_field("id"));
  if (const Json value = Json::parse(id->value); !value.is_number_unsigned()) {
    return fail(member_error("id", json::invalid_type(value, "u64")));
  }

  // A required text member.
  auto text_member = [&](std::string_view key) -> std::optional<std::string> {
    const Member* m = find(*members, key);
    if (m == nullptr) {
      error.message = "invalid message: " + json::missing_field(key);
      return std::nullopt;
    }
    const Json value = Json::parse(m->value);
    if (!value.is_string()) {
      error.message = member_error(key, json::invalid_type(value, "a string"));
      return std::nullopt;
    }
    return value.get<std::string>();
  };
  auto kind = text_member("kind");
  if (!kind) return unexpected(std::move(error));
  env.kind = std::move(*kind);

  std::string_view name_key;
  std::string_view value_key;
  if (env.kind == "invoke") {
    name_key = "cmd";
    value_key = "args";
  } else if (env.kind == "shell") {
    name_key = "op";
    value_key = "args";
  } else if (env.kind == "listen" || env.kind == "unlisten") {
    name_key = "event";
  } else if (env.kind == "emit") {
    name_key = "event";
    value_key = "payload";
    if (const Member* target = find(*members, "target")) {
      const Json value = Json::parse(target->value);
      if (value.is_string()) {
        env.target = value.get<std::string>();
      } else if (!value.is_null()) {
        return fail(member_error("target", json::invalid_type(value, "a string")));
      }
    }
  }
  if (!name_key.empty()) {
    auto name = text_member(name_key);
    if (!name) return unexpected(std::move(error));
    env.name = std::move(*name);
  }
  if (!value_key.empty()) {
    if (const Member* value = find(*members, value_key)) {
      env.value = value->value;
      env.value_checked = !value->left;
    }
  }
  return env;
}

// Arguments below this are checked at once: the walk costs next to nothing.
constexpr std::size_t kLeftArgumentBytes = 64 * 1024;

// The members of a message in the page's invoke form, `{<members>,"args":
// <value>,"id":<digits>}` with the id last, the arguments large and left
// unchecked; none for any other form. The members before the arguments are
// read and checked as split_members reads them, the value is all the text up
// to the id, so whenever it is one well-formed value these are exactly the
// members split_members finds.
std::optional<std::vector<Member>> split_invoke_leaving_arguments(std::string_view s) {
  constexpr std::string_view kIdKey = R"(,"id":)";
  if (s.size() < kLeftArgumentBytes || s.back() != '}') return std::nullopt;
  std::size_t digits = s.size() - 1;
  while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
  const std::string_view id = s.substr(digits, s.size() - 1 - digits);
  std::uint64_t id_value = 0;
  const auto r = std::from_chars(id.data(), id.data() + id.size(), id_value);
  if (id.empty() || r.ec != std::errc() || r.ptr != id.data() + id.size() || (id.size() > 1 && id[0] == '0') ||
      digits < kIdKey.size() || s.substr(digits - kIdKey.size(), kIdKey.size()) != kIdKey) {
    return std::nullopt;
  }
  const std::size_t args_end = digits - kIdKey.size();

  std::vector<Member> out;
  std::size_t p = skip_space(s, 0);
  if (p >= s.size() || s[p] != '{') return std::nullopt;
  p = skip_space(s, p + 1);
  for (;;) {
    if (p >= args_end || s[p] != '"') return std::nullopt;
    const std::size_t key_end = skip_plain_string(s, p);
    if (key_end == npos || key_end > args_end) return std::nullopt;
    std::string key(s.substr(p + 1, key_end - p - 2));
    if (key.find('\\') != std::string::npos) return std::nullopt;
    p = skip_space(s, key_end);
    if (p >= args_end || s[p] != ':') return std::nullopt;
    p = skip_space(s, p + 1);
    if (key == "args") {
      std::size_t end = args_end;
      while (end > p && is_space(s[end - 1])) --end;
      if (end - p < kLeftArgumentBytes) return std::nullopt;
      out.push_back({std::move(key), s.substr(p, end - p), false, true});
      break;
    }
    const std::size_t value_end = surely_valid_value_end(s, p, json::kMaxDepth - 1);
    if (value_end == npos || value_end > args_end) return std::nullopt;
    out.push_back({std::move(key), s.substr(p, value_end - p), true});
    p = skip_space(s, value_end);
    if (p >= args_end || s[p] != ',') return std::nullopt;
    p = skip_space(s, p + 1);
  }
  out.push_back({"id", id, true});
  return out;
}

}  // namespace

Result<Envelope, EnvelopeError> read_envelope(std::string_view text) { return envelope_of(split_members(text)); }

Result<Envelope, EnvelopeError> read_envelope_leaving_arguments(std::string_view text) {
  if (auto members = split_invoke_leaving_arguments(text)) {
    auto env = envelope_of(members);
    // Any fault, and any kind but invoke, is read the usual way: every refusal
    // keeps its own text, and other kinds' values are used as they stand.
    if (env && env->kind == "invoke") return env;
  }
  return read_envelope(text);
}

LeftArgumentsReading read_left_arguments(std::string_view head, std::string_view args, std::string_view tail) {
  std::string text;
  text.reserve(head.size() + args.size() + tail.size());
  text.append(head).append(args).append(tail);
  auto env = read_envelope(text);
  LeftArgumentsReading out;
  if (!env) {
    out.refusal = std::move(env).error();
  } else if (env->value.size() != args.size()) {
    out.value = std::string(env->value);
  }
  return out;
}

}  // namespace vd::shell
