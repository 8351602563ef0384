#include "diagnostics/redact.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/utf8.hpp"

namespace vd::diagnostics {
namespace {

// Key names whose values are removed from free text, searched in this order.
constexpr std::array<std::string_view, 12> kSecretTextKeys = {
    "password", "passwd",  "pwd",          "secretkey",     "secret_key",   "secretid",
    "secret_id", "api_key", "apikey",      "access_token",  "refresh_token", "authorization"};

// Prefixes of well-known secret formats: cloud API secret ids, AI service
// keys, JSON web tokens and the two GitHub personal access token forms.
constexpr std::array<std::string_view, 5> kSecretPrefixes = {"AKID", "sk-", "eyJ", "ghp_", "github_pat_"};

constexpr std::size_t kTokenMinLength = 40;
constexpr std::size_t kPrefixedTokenMinLength = 16;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '=' || c == '_';
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// white_space_length_at with a fast answer for printable ASCII.
inline std::size_t blank_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c > 0x20 && c < 0x80) return 0;
  return white_space_length_at(text, i);
}

bool ends_value(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c == '"' || c == '\'' || c == ',' || c == ';' || c == ']' || c == '}' || blank_at(text, i) > 0;
}

// Phase 1: the values of secret-named keys in "key=value" and "key": "value" forms.
void redact_key_values(std::string& out) {
  std::string lower = ascii_lowered(out);
  for (std::string_view name : kSecretTextKeys) {
    std::size_t pos = 0;
    while (pos < out.size()) {
      const std::size_t match = lower.find(name, pos);
      if (match == std::string::npos) break;
      const std::size_t name_end = match + name.size();
      const std::size_t sep = out.find_first_of("=:", name_end);
      if (sep == std::string::npos || sep - name_end > 3) {
        pos = name_end;
        continue;
      }
      std::size_t start = sep + 1;
      while (start < out.size()) {
        if (out[start] == '"' || out[start] == '\'') {
          ++start;
        } else if (std::size_t ws = blank_at(out, start); ws > 0) {
          start += ws;
        } else {
          break;
        }
      }
      // A value redacted by an earlier pass stays as it is.
      if (out.compare(start, kRedacted.size(), kRedacted) == 0) {
        pos = start + kRedacted.size();
        continue;
      }
      std::size_t end = start;
      while (end < out.size() && !ends_value(out, end)) ++end;
      if (end - start <= 3) {
        pos = name_end;
        continue;
      }
      out.replace(start, end - start, kRedacted);
      lower.replace(start, end - start, "[redacted]");
      pos = start + kRedacted.size();
    }
  }
}

// Phase 2: the user's home folder, in its own and in forward-slash spelling.
void redact_home(std::string& out, std::string_view home) {
  while (!home.empty() && is_separator(home.back())) home.remove_suffix(1);
  if (home.size() < 3) return;
  out = replace_ignore_ascii_case(out, home, kUserHome);
  std::string forward(home);
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  if (forward != home) out = replace_ignore_ascii_case(out, forward, kUserHome);
}

// Whether the text starts like an absolute local path: a drive ("C:\"), a
// network or device path ("\\server", "//?/"), or, on this platform, "/".
bool starts_like_absolute_path(std::string_view s) {
  const bool drive = s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' &&
                     is_separator(s[2]);
  const bool network = s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]);
  return drive || network || (!s.empty() && s[0] == '/');
}

// The last component of an absolute path; empty when there is none that
// names a file (a bare root, a path ending in "..", invalid text).
std::string_view last_component(std::string_view s) {
  const bool network = s.size() >= 2 && is_separator(s[0]) && is_separator(s[1]);
  std::size_t prefix_components = network ? 2 : 0;  // server and share, or "?" and the drive
  const bool drive = s.size() >= 2 && s[1] == ':' && !network;
  if (drive) s.remove_prefix(2);
  std::string_view last;
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_separator(s[i])) ++i;
    std::string_view part = s.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (seen++ < prefix_components) continue;
    last = part;
  }
  if (last == ".." || !is_valid_utf8(last)) return {};
  return last;
}

// The application's own folders, registered at start-up; paths inside them
// are the information a diagnostics bundle exists for.
struct OwnFolders {
  std::mutex mutex;
  std::vector<std::string> folders;
};

// Never destroyed: a thread may log (and so redact) while the process exits.
OwnFolders& own_folders() {
  static OwnFolders* f = new OwnFolders();
  return *f;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank_at(s, 0) > 0) s.remove_prefix(blank_at(s, 0));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool inside_folder(std::string_view text, std::string_view folder) {
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || !text.starts_with(folder)) return false;
  return text.size() == folder.size() || is_separator(text[folder.size()]);
}

// A name of one of the application's own record files: it is made of a
// sanitised stem and a hash, long but no secret.
bool names_own_record(std::string_view run) { return run.find(kOwnRecordMarker) != std::string_view::npos; }

}  // namespace

void add_application_folder(std::string folder) {
  while (folder.size() > 1 && is_separator(folder.back())) folder.pop_back();
  if (folder.size() < 2) return;
  OwnFolders& f = own_folders();
  std::lock_guard lock(f.mutex);
  for (const std::string& known : f.folders) {
    if (known == folder) return;
  }
  if (f.folders.size() >= kMaxApplicationFolders) f.folders.erase(f.folders.begin());
  f.folders.push_back(std::move(folder));
}

std::vector<std::string> application_folders() {
  OwnFolders& f = own_folders();
  std::lock_guard lock(f.mutex);
  return f.folders;
}

std::string replace_ignore_ascii_case(std::string_view text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return std::string(text);
  const std::string lower = ascii_lowered(text);
  const std::string lower_needle = ascii_lowered(needle);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit = lower.find(lower_needle); hit != std::string::npos; hit = lower.find(lower_needle, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool looks_like_secret_token(std::string_view text) {
  // One pass: trim white space at both ends; any left inside means no token.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool content = false;
  bool blank_after_content = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t ws = blank_at(text, i); ws > 0) {
      blank_after_content = content;
      i += ws;
      continue;
    }
    if (blank_after_content) return false;
    if (!content) begin = i;
    content = true;
    end = ++i;
  }
  if (!content) return false;
  const std::string_view t = text.substr(begin, end - begin);
  bool prefixed = false;
  for (std::string_view p : kSecretPrefixes) prefixed = prefixed || t.starts_with(p);
  if (t.size() < (prefixed ? kPrefixedTokenMinLength : kTokenMinLength)) return false;
  std::size_t token_chars = 0;
  for (char c : t) token_chars += is_token_char(static_cast<unsigned char>(c)) ? 1 : 0;
  return token_chars * 100 / t.size() >= 90;
}

std::optional<std::string> diagnostic_home_folder() {
  const char* v = std::getenv("USERPROFILE");
  if (v == nullptr) v = std::getenv("HOME");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string redact_diagnostic_text(std::string_view text) {
  const auto home = diagnostic_home_folder();
  return redact_diagnostic_text_with_home(text, home ? std::optional<std::string_view>(*home) : std::nullopt,
                                          application_folders());
}

std::string redact_diagnostic_text_with_home(std::string_view text, std::optional<std::string_view> home,
                                             const std::vector<std::string>& own_folders) {
  // The path rule's own result: a second pass leaves it alone.
  if (text.starts_with(kLocalPath)) return std::string(text);
  std::string out(text);
  redact_key_values(out);
  if (home) redact_home(out, *home);
  // Own folders are recognised before and after the home phase, so that a
  // second pass over "[USER_HOME]/..." still sees them.
  bool own_path = false;
  for (const std::string& folder : own_folders) {
    own_path = own_path || inside_folder(trimmed(text), folder);
    if (home && !own_path) {
      std::string shown = folder;
      redact_home(shown, *home);
      own_path = inside_folder(trimmed(out), shown);
    }
  }

  if (out.find("://") == std::string::npos && starts_like_absolute_path(out)) {
    const std::string_view name = last_component(out);
    return std::string(kLocalPath) + (name.empty() ? std::string("path") : std::string(name));
  }
  if (own_path) return out;
  if (looks_like_secret_token(out) && !names_own_record(out)) return std::string(kRedacted);

  std::string result;
  result.reserve(out.size());
  std::size_t i = 0;
  while (i < out.size()) {
    if (!is_token_char(static_cast<unsigned char>(out[i]))) {
      result.push_back(out[i++]);
      continue;
    }
    const std::size_t start = i;
    while (i < out.size() && is_token_char(static_cast<unsigned char>(out[i]))) ++i;
    const std::string_view run = std::string_view(out).substr(start, i - start);
    result.append(looks_like_secret_token(run) && !names_own_record(run) ? kRedacted : run);
  }
  return result;
}

}  // namespace vd::diagnostics
