/*
 * Cleans product records field by field and ranks the results. A product passes through its
 * symbol, texts, numbers and digests first, then through its nested full package, year packages
 * and coverage, each of which can vanish without costing the product itself; only an unusable
 * symbol does that. Text rules build on one UTF-8 decoder, so trimming and cutting work on whole
 * characters, while symbols, digests and file names are bounded in bytes. The same helpers also
 * turn free text into file-name components.
 */
#include "data_center/normalize.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/time.hpp"

namespace vd::data_center {
namespace {

// Decodes the scalar at `i` (input is valid UTF-8: it came through the JSON
// reader) and returns its length in bytes.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xE9 starts three bytes, so E9 BB 98 decodes to 0x9 << 12 |
  // 0x3B << 6 | 0x18 = U+9ED8. A byte that cannot lead counts as a scalar of its own, so callers
  // always advance. Callers must pass i < s.size().
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence that would run past the end is read as one byte, which keeps the loop below inside
  // the text.
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only backslashes replaced and a length bound applied, then the path rule.
std::optional<std::string> bundle_path(const std::optional<std::string>& value, std::size_t bound) {
  // The cut comes before the path rule, so an overlong path is refused rather than shortened:
  // cutting 250 characters to 240 removes the ".qxpack" ending that the rule demands.
  if (!value) return std::nullopt;
  std::string slashed = *value;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  auto bounded = bounded_text(slashed, bound);
  if (!bounded) return std::nullopt;
  return normalize_qxpack_rel_path(*bounded);
}

std::optional<std::uint64_t> zero_to_absent(std::optional<std::uint64_t> v) {
  // Zero stands for "not known" in these counts and sizes, so later code has one absent state to
  // test.
  return v && *v == 0 ? std::nullopt : v;
}
std::optional<std::uint32_t> zero_to_absent32(std::optional<std::uint32_t> v) {
  return v && *v == 0 ? std::nullopt : v;
}
std::optional<std::string> digest(const std::optional<std::string>& v) {
  return v ? normalize_sha256(*v) : std::nullopt;
}

// The fields that both package kinds share; false when none names the bundle.
template <class P>
bool clean_package_fields(P& p) {
  // Every field is cleaned before the verdict, which therefore rests on usable values only. A size
  // or a digest alone does not name a bundle.
  p.file = bundle_path(p.file, 240);
  p.download_url = bounded_text(p.download_url, 400);
  p.package_name = bounded_text(p.package_name, 120);
  p.object_key = bundle_path(p.object_key, 400);
  p.cos_key = bundle_path(p.cos_key, 400);
  p.file_size = zero_to_absent(p.file_size);
  p.sha256 = digest(p.sha256);
  p.manifest_sha256 = digest(p.manifest_sha256);
  return p.file || p.download_url || p.package_name || p.object_key || p.cos_key;
}

std::optional<double> positive_finite(std::optional<double> v) {
  // Written as !(v > 0) after the finite test, so zero, negatives, NaN and infinities all become
  // absent.
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

// The result is a view into `text`, so the caller's buffer must outlive it. Text made of blanks
// alone gives an empty view, because the second loop stops at `begin`.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = scalar_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    scalar_at(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Counts scalars, not bytes, and never splits one: n = 2 on three 3-byte characters returns 6
// bytes. A bound of n can therefore mean up to 4n bytes.
std::string_view cut_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    char32_t c = 0;
    i += scalar_at(text, i, c);
  }
  return text.substr(0, i);
}

std::optional<std::string> bounded_text(const std::optional<std::string>& text, std::size_t n) {
  if (!text) return std::nullopt;
  // Trimming first keeps leading blanks from using up the character budget.
  std::string_view cut = cut_chars(trim(*text), n);
  if (cut.empty()) return std::nullopt;
  return std::string(cut);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  const std::string lower = ascii_lower(s);
  return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Characters outside the set are dropped wherever they stand, so "eur usd" becomes "EURUSD". The
// length is tested after that, and a symbol over 32 bytes is refused, not cut, since a cut could
// make two symbols equal.
std::optional<std::string> normalize_symbol(std::string_view text) {
  std::string out;
  for (char c : trim(text)) {
    if (is_ascii_alnum(c) || c == '#' || c == '-' || c == '.' || c == '/' || c == '_') out.push_back(c);
  }
  if (out.empty() || out.size() > 32) return std::nullopt;
  return ascii_upper(out);
}

// Accepts digests written in groups, such as pairs joined by "-". Upper-casing before the digit
// test means a plain comparison of two results is enough.
std::optional<std::string> normalize_sha256(std::string_view text) {
  std::string out;
  for (char c : trim(text)) {
    if (c != ' ' && c != '-') out.push_back(c);
  }
  out = ascii_upper(out);
  if (out.size() != 64) return std::nullopt;
  for (char c : out) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return out;
}

// Refuses instead of repairing. The ".." test looks at the whole text, not at segments, so
// "a..b.qxpack" is refused too. The ending is compared without regard to ASCII case, but the path
// keeps its own spelling.
std::optional<std::string> normalize_qxpack_rel_path(std::string_view text) {
  std::string path(trim(text));
  if (path.empty()) return std::nullopt;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() > 400 || path.find("..") != std::string::npos || path.find_first_of(":?#") != std::string::npos ||
      path.front() == '/') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < path.size();) {
    char32_t c = 0;
    const std::size_t len = scalar_at(path, i, c);
    // Control characters of both ranges, U+0000 to U+001F and U+007F to U+009F, are refused;
    // decoding is needed because the upper range takes two bytes in UTF-8.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    i += len;
  }
  const std::string lower = ascii_lower(path);
  if (lower.size() < 7 || lower.compare(lower.size() - 7, 7, ".qxpack") != 0) return std::nullopt;
  return path;
}

std::optional<DataCenterFullPackage> normalize_full_package(DataCenterFullPackage p) {
  if (!clean_package_fields(p)) return std::nullopt;
  return p;
}

std::optional<DataCenterYearPackage> normalize_year_package(DataCenterYearPackage p) {
  // Both ends are allowed: 1990 and 2100 pass. A year package must also list at least one tick or
  // bar chunk and name its bundle in some field.
  if (p.year < 1990 || p.year > 2100) return std::nullopt;
  const bool named = clean_package_fields(p);
  p.tick_chunk_ids = normalize_chunk_ids(p.tick_chunk_ids);
  p.bar_chunk_ids = normalize_chunk_ids(p.bar_chunk_ids);
  if (p.tick_chunk_ids.empty() && p.bar_chunk_ids.empty()) return std::nullopt;
  if (!named) return std::nullopt;
  return p;
}

std::vector<DataCenterYearPackage> normalize_year_packages(std::vector<DataCenterYearPackage> packages) {
  // The ordered map gives ascending years, and only cleaned packages enter it. A later entry that
  // fails cleaning thus leaves an earlier good one for the same year in place.
  std::map<std::int32_t, DataCenterYearPackage> by_year;
  for (auto& p : packages) {
    if (auto cleaned = normalize_year_package(std::move(p))) by_year.insert_or_assign(cleaned->year, std::move(*cleaned));
  }
  std::vector<DataCenterYearPackage> out;
  out.reserve(by_year.size());
  for (auto& [year, p] : by_year) out.push_back(std::move(p));
  return out;
}

std::vector<std::string> normalize_chunk_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : ids) {
    // Cutting precedes the duplicate test, so ids that agree in their first 120 characters count
    // as one.
    const std::string_view id = cut_chars(trim(raw), 120);
    if (id.empty()) continue;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; })) {
      continue;
    }
    // Ids that differ only in ASCII case are duplicates; the first spelling and its position in
    // the list are kept.
    if (!seen.insert(ascii_lower(id)).second) continue;
    out.emplace_back(id);
  }
  return out;
}

std::optional<DataCoverageMeta> normalize_coverage(DataCoverageMeta c) {
  c.present_month_count = zero_to_absent32(c.present_month_count);
  c.calendar_month_count = zero_to_absent32(c.calendar_month_count);
  c.missing_month_count = zero_to_absent32(c.missing_month_count);
  std::vector<std::string> ranges;
  for (const auto& r : c.missing_ranges) {
    // Counts kept ranges, so blank entries do not use up the limit of 12.
    if (ranges.size() == 12) break;
    std::string_view cut = cut_chars(trim(r), 32);
    if (!cut.empty()) ranges.emplace_back(cut);
  }
  c.missing_ranges = std::move(ranges);
  c.first_month = bounded_text(c.first_month, 16);
  c.last_month = bounded_text(c.last_month, 16);
  if (!c.present_month_count && !c.calendar_month_count && !c.missing_month_count && c.missing_ranges.empty() &&
      !c.first_month && !c.last_month) {
    return std::nullopt;
  }
  return c;
}

std::optional<DataCenterProduct> normalize_product(DataCenterProduct p) {
  // The symbol goes first because a product without one is dropped and because the display name
  // falls back to the cleaned symbol.
  auto symbol = normalize_symbol(p.symbol);
  if (!symbol) return std::nullopt;
  p.symbol = std::move(*symbol);
  p.display_name = bounded_text(p.display_name, 80).value_or(p.symbol);
  p.group = bounded_text(p.group, 60).value_or(std::string(kDefaultGroup));
  // Any source other than the two known ones is treated as a manual entry.
  if (p.source != kSourceFree && p.source != kSourceServer) p.source = kSourceManual;
  if (p.digits && *p.digits > 12) p.digits = 12;
  p.tick_count = zero_to_absent(p.tick_count);
  p.first_ms = positive_finite(p.first_ms);
  p.last_ms = positive_finite(p.last_ms);
  p.download_url = bounded_text(p.download_url, 400);
  p.file_size = zero_to_absent(p.file_size);
  p.sha256 = digest(p.sha256);
  p.manifest_version = bounded_text(p.manifest_version, 80);
  p.signature = bounded_text(p.signature, 160);
  p.tickbin_sha256 = digest(p.tickbin_sha256);
  p.package_name = bounded_text(p.package_name, 120);
  p.data_range = bounded_text(p.data_range, 80);
  p.format = bounded_text(p.format, 32);
  if (p.full_package) p.full_package = normalize_full_package(std::move(*p.full_package));
  p.year_packages = normalize_year_packages(std::move(p.year_packages));
  if (p.coverage) p.coverage = normalize_coverage(std::move(*p.coverage));
  // Zero means no stamp was given; the time of cleaning is used then, and an existing stamp is
  // left alone.
  if (p.updated_at_ms == 0) p.updated_at_ms = now_ms();
  return p;
}

// A higher score marks the more useful record. The other parts add up to at most 2000 + 2500 +
// 3000 + 500 + 200 + 100 + 1000 = 9300, so a direct download URL at 10000 outweighs all of them
// together. Changing a weight must keep that gap if the order is to hold.
std::uint64_t DataCenterProduct::preference_score() const {
  std::uint64_t score = 0;
  if (download_url) score += 10000;
  if (full_package) score += 2000;
  if (!year_packages.empty()) score += 2500;
  if (format && ascii_lower(*format).find("tickpack") != std::string::npos) score += 3000;
  if (sha256) score += 500;
  if (package_name) score += 200;
  if (coverage) score += 100;
  // One point per 10 MB, capped at 1000 points: 250,000,000 bytes add 25.
  if (file_size) score += std::min<std::uint64_t>(*file_size, 10000000000ULL) / 10000000ULL;
  return score;
}

std::string sanitize_file_component(std::string_view text) {
  std::string mapped;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = scalar_at(text, i, c);
    const char b = text[i];
    // A multi-byte character becomes a single "_", so the result is plain ASCII and the later cut
    // at 120 bytes cannot split a character.
    mapped.push_back(len == 1 && (is_ascii_alnum(b) || b == '-' || b == '.' || b == '_') ? b : '_');
    i += len;
  }
  // Underscores at both ends are stripped, so "/EUR/USD/" gives "EUR_USD"; text with nothing else
  // left becomes "data".
  const auto first = mapped.find_first_not_of('_');
  if (first == std::string::npos) return "data";
  mapped = mapped.substr(first, mapped.find_last_not_of('_') - first + 1);
  if (mapped.size() > 120) mapped.resize(120);
  // "." and ".." would name the folder itself or its parent.
  if (mapped.empty() || mapped == "." || mapped == "..") return "data";
  return mapped;
}

}  // namespace vd::data_center
