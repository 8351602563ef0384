#include "update_helper/file_version.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

#include "common/fs.hpp"
#include "common/path_text.hpp"

namespace vd::update_helper {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The marker's prefix, kept reversed in this file so that the scanner's own
// needle never shows up in a program file as a false marker.
std::string marker_prefix() {
  constexpr std::string_view kReversed = ":NOISREV-ELIF-KSEDRAMOV";
  return std::string(kReversed.rbegin(), kReversed.rend());
}

// One version number at `pos`; advances `pos` past its digits.
Result<std::uint64_t, std::string> parse_number(std::string_view text, std::size_t& pos, std::string_view what) {
  if (pos >= text.size()) return unexpected("unexpected end of input while parsing " + std::string(what));
  if (!is_digit(text[pos])) {
    return unexpected("unexpected character '" + std::string(1, text[pos]) + "' while parsing " + std::string(what));
  }
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (value > (UINT64_MAX - digit) / 10) return unexpected("value of " + std::string(what) + " exceeds u64::MAX");
    value = value * 10 + digit;
    ++pos;
  }
  if (pos - start > 1 && text[start] == '0') return unexpected("invalid leading zero in " + std::string(what));
  return value;
}

// Dot-separated identifiers up to `stop` (or the end); numeric identifiers of
// a pre-release must not have leading zeros.
Result<std::string, std::string> parse_identifiers(std::string_view text, std::size_t& pos, char stop,
                                                   std::string_view what, bool numeric_rule) {
  const std::size_t start = pos;
  std::size_t segment = pos;
  for (;; ++pos) {
    const bool end = pos == text.size() || text[pos] == stop;
    if (end || text[pos] == '.') {
      const std::string_view id = text.substr(segment, pos - segment);
      if (id.empty()) return unexpected("empty identifier segment in " + std::string(what));
      if (numeric_rule && id.size() > 1 && id[0] == '0' && std::all_of(id.begin(), id.end(), is_digit)) {
        return unexpected("invalid leading zero in " + std::string(what));
      }
      if (end) break;
      segment = pos + 1;
      continue;
    }
    if (!is_ident_char(text[pos])) {
      return unexpected("unexpected character '" + std::string(1, text[pos]) + "' while parsing " + std::string(what));
    }
  }
  return std::string(text.substr(start, pos - start));
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return unexpected(std::string("empty string, expected a semver version"));
  SemVer v;
  std::size_t pos = 0;
  const std::string_view names[] = {"major version number", "minor version number", "patch version number"};
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(text, pos, names[i]);
    if (!n) return unexpected(std::move(n).error());
    *parts[i] = *n;
    if (i < 2) {
      if (pos >= text.size()) return unexpected("unexpected end of input while parsing " + std::string(names[i + 1]));
      if (text[pos] != '.') {
        return unexpected("unexpected character '" + std::string(1, text[pos]) + "' after " + std::string(names[i]));
      }
      ++pos;
    }
  }
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = parse_identifiers(text, pos, '+', "pre-release identifier", true);
    if (!pre) return unexpected(std::move(pre).error());
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto build = parse_identifiers(text, pos, '\0', "build metadata", false);
    if (!build) return unexpected(std::move(build).error());
    v.build = std::move(*build);
  }
  if (pos < text.size()) {
    return unexpected("unexpected character '" + std::string(1, text[pos]) + "' after patch version number");
  }
  return v;
}

namespace {

std::strong_ordering identifier_precedence(std::string_view a, std::string_view b) {
  const bool a_num = std::all_of(a.begin(), a.end(), is_digit);
  const bool b_num = std::all_of(b.begin(), b.end(), is_digit);
  if (a_num && b_num) {
    // No leading zeros: the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  std::string_view ra = a.pre;
  std::string_view rb = b.pre;
  for (;;) {
    const std::size_t da = ra.find('.');
    const std::size_t db = rb.find('.');
    if (auto c = identifier_precedence(ra.substr(0, da), rb.substr(0, db)); c != 0) return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);
    }
    ra.remove_prefix(da + 1);
    rb.remove_prefix(db + 1);
  }
}

Result<SemVer, std::string> read_file_version(const std::filesystem::path& program) {
  const std::string shown = path_text(program);
  auto mapped = fs::MappedFile::open(program);
  if (!mapped) return unexpected("cannot read file version for " + shown);
  const std::string_view bytes(reinterpret_cast<const char*>(mapped->data()), mapped->size());
  const std::string prefix = marker_prefix();
  const auto it = std::search(bytes.begin(), bytes.end(), std::boyer_moore_horspool_searcher(prefix.begin(), prefix.end()));
  if (it == bytes.end()) return unexpected("file version resource is missing for " + shown);

  // "major.minor.patch" or "major.minor.patch.build", each part a 16-bit word.
  const std::size_t start = static_cast<std::size_t>(it - bytes.begin()) + prefix.size();
  std::size_t end = start;
  while (end < bytes.size() && end - start < 32 && (is_digit(bytes[end]) || bytes[end] == '.')) ++end;
  const std::string_view text = bytes.substr(start, end - start);
  std::uint64_t words[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (count < 4) {
    auto n = parse_number(text, pos, "file version");
    if (!n || *n > 0xFFFF) return unexpected("cannot load file version for " + shown);
    words[count++] = *n;
    if (pos == text.size()) break;
    ++pos;  // the '.'
  }
  if (count < 3 || pos != text.size()) return unexpected("cannot load file version for " + shown);
  return SemVer{words[0], words[1], words[2], {}, {}};
}

Status verify_installed_version(const std::filesystem::path& program, std::string_view requested) {
  auto wanted = parse_semver(requested);
  if (!wanted) return unexpected("invalid requested update version " + std::string(requested) + ": " + wanted.error());
  auto installed = read_file_version(program);
  if (!installed) return unexpected(std::move(installed).error());
  if (*installed == *wanted) return {};
  return unexpected("installer exited successfully but the active application at " + path_text(program) +
                    " is still v" + installed->to_string() + " (expected v" + wanted->to_string() +
                    "); the update was not applied to this installation");
}

}  // namespace vd::update_helper
