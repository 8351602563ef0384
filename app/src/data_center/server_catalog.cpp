/*
 * Turns the JSON catalog of the data service into cleaned product records. parse_server_catalog
 * finds the array of entries and hands them one by one to parse_catalog_product, which reads most
 * fields through a list of key aliases, so different spellings give the same record. The alias
 * readers skip a value of the wrong type, and the normalisers then work on what was found. An
 * entry without a usable symbol is dropped; the whole catalog fails when it has no array or when
 * no product is left.
 */
#include "data_center/server_catalog.hpp"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "data_center/normalize.hpp"

namespace vd::data_center {
namespace {

using nlohmann::json;
using Keys = std::initializer_list<std::string_view>;

// The pointer leads into o and holds while o lives unchanged. A key with a JSON null is found as
// well; the type tests of the callers pass it over.
const json* member(const json& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &*it;
}

// The first alias holding a string decides.
const std::string* first_string(const json& o, Keys keys) {
  // {"symbol": 5, "code": "EURUSD"} gives EURUSD, because the number is skipped. An empty string
  // does decide, though, and later aliases are not asked.
  for (auto k : keys) {
    if (const json* v = member(o, k); v && v->is_string()) return v->get_ptr<const std::string*>();
  }
  return nullptr;
}

std::optional<std::string> text_of(const json& o, Keys keys, std::size_t n) {
  const std::string* s = first_string(o, keys);
  if (!s) return std::nullopt;
  return bounded_text(*s, n);
}

std::optional<std::string> digest_of(const json& o, Keys keys) {
  const std::string* s = first_string(o, keys);
  return s ? normalize_sha256(*s) : std::nullopt;
}

std::optional<std::string> address_of(const json& o, Keys keys, const net::Url* base) {
  const std::string* s = first_string(o, keys);
  if (!s) return std::nullopt;
  std::string r = resolve_catalog_url(*s, base);
  if (r.empty()) return std::nullopt;
  return r;
}

std::optional<std::uint64_t> count_of(const json& o, Keys keys) {
  for (auto k : keys) {
    // The JSON parser stores whole numbers without a minus sign as unsigned, so -1, 12.0 and "12"
    // fail this test and the next alias is tried.
    if (const json* v = member(o, k); v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  }
  return std::nullopt;
}

std::optional<std::uint32_t> count32_of(const json& o, Keys keys) {
  auto v = count_of(o, keys);
  // 4294967296 becomes absent here; the cast alone would make it 0.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> number_of(const json& o, Keys keys) {
  for (auto k : keys) {
    if (const json* v = member(o, k); v && v->is_number()) return v->get<double>();
  }
  return std::nullopt;
}

std::optional<bool> flag_of(const json& o, Keys keys) {
  for (auto k : keys) {
    if (const json* v = member(o, k); v && v->is_boolean()) return v->get<bool>();
  }
  return std::nullopt;
}

std::string cut_trimmed(std::string_view s, std::size_t n) { return std::string(cut_chars(trim(s), n)); }

// Accepts a text or an object naming a range. {"from": "2020-01", "to": "2020-03"} gives "2020-01
// to 2020-03"; with one end, or two equal ones, that end stands alone. Blank texts and other types
// are dropped.
std::optional<std::string> list_entry(const json& e) {
  if (e.is_string()) {
    std::string t = cut_trimmed(e.get_ref<const std::string&>(), 32);
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (!e.is_object()) return std::nullopt;
  auto end_of = [&](Keys keys) {
    const std::string* s = first_string(e, keys);
    return s ? cut_trimmed(*s, 16) : std::string();
  };
  const std::string from = end_of({"from", "start", "month"});
  const std::string to = end_of({"to", "end"});
  if (from.empty() && to.empty()) return std::nullopt;
  if (from.empty()) return to;
  if (to.empty() || from == to) return from;
  return cut_trimmed(from + " to " + to, 32);
}

std::vector<std::string> text_list_of(const json& o, Keys keys) {
  std::vector<std::string> out;
  for (auto k : keys) {
    const json* v = member(o, k);
    if (!v || !v->is_array()) continue;
    for (const auto& e : *v) {
      if (auto t = list_entry(e)) out.push_back(std::move(*t));
    }
    // The first alias that holds an array decides, even if the array is empty or none of its
    // entries was usable.
    break;
  }
  return out;
}

// The year: an integer within 32 bits, or a text of one sign and digits.
std::optional<std::int32_t> year_of(const json& o) {
  // An unusable or out-of-range year falls through to the next key instead of ending the search.
  for (std::string_view k : {"year", "yyyy"}) {
    const json* v = member(o, k);
    if (!v) continue;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= INT32_MAX) return static_cast<std::int32_t>(v->get<std::uint64_t>());
    // is_number_integer is true for unsigned values too. They are excluded here, or one too large
    // for the test above would be cast after all.
    if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= INT32_MIN) {
      return static_cast<std::int32_t>(v->get<std::int64_t>());
    }
    if (v->is_string()) {
      std::string_view t = trim(v->get_ref<const std::string&>());
      bool negative = false;
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
      }
      // At most 10 digits keeps stoll from overflowing; the range test after it turns away texts
      // such as "2147483648". "+2023" reads as 2023, and a lone sign is skipped.
      if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const long long n = (negative ? -1 : 1) * std::stoll(std::string(t));
      if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
    }
  }
  return std::nullopt;
}

// Fills the members that full and yearly bundles inherit from DataCenterPackageFields, which is
// why one template serves both. All eight are assigned, and what the object lacks becomes absent.
template <class P>
void read_package_fields(const json& o, P& p, const net::Url* base) {
  p.file = text_of(o, {"file", "path"}, 240);
  p.download_url = address_of(o, {"downloadUrl", "download_url", "url"}, base);
  p.package_name = text_of(o, {"packageName", "package_name", "fileName", "file_name"}, 120);
  p.object_key = text_of(o, {"objectKey", "object_key", "key"}, 400);
  p.cos_key = text_of(o, {"cosKey", "cos_key"}, 400);
  p.file_size = count_of(o, {"fileSize", "file_size", "size", "bytes"});
  p.sha256 = digest_of(o, {"sha256", "sha256Hex", "checksum", "hash"});
  p.manifest_sha256 = digest_of(o, {"manifestSha256", "manifest_sha256"});
}

// The year is what tells these bundles apart, so an entry without one is dropped before its other
// fields are read. Bare chunkIds are taken as tick chunks.
std::optional<DataCenterYearPackage> year_package_of(const json& e, const net::Url* base) {
  if (!e.is_object() || e.empty()) return std::nullopt;
  auto year = year_of(e);
  if (!year) return std::nullopt;
  DataCenterYearPackage p;
  p.year = *year;
  read_package_fields(e, p, base);
  p.tick_chunk_ids = text_list_of(e, {"tickChunkIds", "tick_chunk_ids", "chunkIds", "chunk_ids"});
  p.bar_chunk_ids = text_list_of(e, {"barChunkIds", "bar_chunk_ids"});
  return normalize_year_package(std::move(p));
}

std::optional<DataCoverageMeta> coverage_of(const json& o) {
  DataCoverageMeta c;
  c.present_month_count = count32_of(o, {"presentMonthCount", "present_month_count"});
  c.calendar_month_count = count32_of(o, {"calendarMonthCount", "calendar_month_count"});
  c.missing_month_count = count32_of(o, {"missingMonthCount", "missing_month_count"});
  c.missing_ranges = text_list_of(o, {"missingRanges", "missing_ranges"});
  c.first_month = text_of(o, {"firstMonth", "first_month"}, 16);
  c.last_month = text_of(o, {"lastMonth", "last_month"}, 16);
  return normalize_coverage(std::move(c));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The order of the tests decides. XAUUSD also ends in USD and has to be caught as a metal first;
// A50 is shorter than six characters and has to be caught before the length test. What remains is
// sorted by USD at either end: EURUSD goes to 外汇直盘, EURGBP to 外汇交叉盘.
std::string group_from_symbol(std::string_view symbol) {
  const std::string s = ascii_upper(symbol);
  if (starts_with(s, "XAU") || starts_with(s, "XAG")) return "贵金属";
  if (contains(s, "OIL") || contains(s, "WTI") || contains(s, "BRENT")) return "能源";
  for (std::string_view p : {"US30", "NAS", "SPX", "GER", "UK", "JP", "CHINA"}) {
    if (starts_with(s, p)) return "主要指数";
  }
  if (contains(s, "A50")) return "主要指数";
  if (s.size() < 6) return std::string(kDefaultGroup);
  if (starts_with(s, "USD") || (s.size() >= 3 && s.compare(s.size() - 3, 3, "USD") == 0)) return "外汇直盘";
  return "外汇交叉盘";
}

// Maps free wording to five fixed groups, from exact names through Chinese fragments to English
// words. Text that matches nothing is returned as it came and becomes a group of its own.
std::string group_from_text(const std::string& text) {
  for (std::string_view g : {"能源", "贵金属", "外汇直盘", "主要指数", "外汇交叉盘"}) {
    if (text == g) return text;
  }
  if (contains(text, "金属")) return "贵金属";
  if (contains(text, "能源")) return "能源";
  if (contains(text, "指数") || contains(text, "股指")) return "主要指数";
  // Stands ahead of the 外汇 test, since a text such as 外汇交叉 contains both.
  if (contains(text, "交叉")) return "外汇交叉盘";
  if (contains(text, "外汇")) return "外汇直盘";
  struct Row {
    const char* group;
    Keys words;
  };
  // The words stand in the form compared below, lower case without blanks, hyphens or underscores;
  // one written otherwise could not match. "Precious-Metals" is looked up as "preciousmetals".
  static const Row kWords[] = {
      {"外汇直盘", {"fx", "forex", "major", "majors", "fxmajor", "fxmajors", "currency", "currencies", "forexmajor", "forexmajors"}},
      {"外汇交叉盘", {"cross", "minor", "minors", "crosses", "fxcross", "fxcrosses", "forexcross", "forexcrosses"}},
      {"贵金属", {"gold", "silver", "metal", "metals", "preciousmetal", "preciousmetals"}},
      {"能源", {"oil", "wti", "brent", "energy", "energies", "crudeoil"}},
      {"主要指数", {"index", "indices", "stockindex", "majorindex", "stockindices", "majorindices"}},
  };
  const std::string word = compact_group_word(ascii_lower(text));
  for (const auto& row : kWords) {
    for (auto w : row.words) {
      if (word == w) return row.group;
    }
  }
  return text;
}

}  // namespace

std::string compact_group_word(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '-' && c != '_') out += c;
  }
  return out;
}

std::string resolve_catalog_url(std::string_view text, const net::Url* catalog_url) {
  const std::string cut = cut_trimmed(text, 400);
  // By the URL standard an empty reference means the base itself. Blank text therefore stops here,
  // and address_of makes it absent.
  if (cut.empty()) return cut;
  auto parsed = net::parse_url(cut, catalog_url);
  // An address that does not parse is kept as trimmed text, not dropped.
  if (!parsed) return cut;
  return parsed->serialize();
}

std::optional<DataCenterProduct> parse_catalog_product(const json& entry, std::uint64_t read_at_ms,
                                                       const net::Url* base) {
  DataCenterProduct p;
  p.source = kSourceServer;
  p.enabled = true;
  p.updated_at_ms = read_at_ms;
  // A bare string is a symbol with nothing else known; it gets the default group, not one derived
  // from the symbol.
  if (entry.is_string()) {
    auto symbol = normalize_symbol(entry.get_ref<const std::string&>());
    if (!symbol) return std::nullopt;
    p.symbol = *symbol;
    p.display_name = *symbol;
    p.group = std::string(kDefaultGroup);
    return p;
  }
  if (!entry.is_object()) return std::nullopt;
  // The first string found must be a valid symbol, or the entry is dropped without trying the
  // other keys. name stands last because it also serves as a display name below.
  const std::string* raw_symbol = first_string(entry, {"symbol", "code", "product", "instrument", "name"});
  if (!raw_symbol) return std::nullopt;
  auto symbol = normalize_symbol(*raw_symbol);
  if (!symbol) return std::nullopt;
  p.symbol = *symbol;
  p.display_name = text_of(entry, {"displayName", "display_name", "label", "name"}, 80).value_or(p.symbol);
  auto group = text_of(entry, {"group", "category", "market", "type"}, 60);
  p.group = group ? group_from_text(*group) : group_from_symbol(p.symbol);
  p.download_url = address_of(entry, {"downloadUrl", "download_url", "dataUrl", "data_url", "url", "fileUrl", "file_url", "file"}, base);
  p.enabled = flag_of(entry, {"enabled", "selected", "active"}).value_or(true);
  if (const std::string* source = first_string(entry, {"source", "sourceKind", "source_kind"})) {
    // A stated source other than free-m1 becomes server, so a catalog cannot mark a product as
    // manual.
    p.source = ascii_lower(trim(*source)) == kSourceFree ? kSourceFree : kSourceServer;
  }
  p.digits = count32_of(entry, {"digits", "precision"});
  p.tick_count = count_of(entry, {"tickCount", "tick_count", "ticks", "rows"});
  p.first_ms = number_of(entry, {"firstMs", "first_ms", "fromMs"});
  p.last_ms = number_of(entry, {"lastMs", "last_ms", "toMs"});
  p.file_size = count_of(entry, {"fileSize", "file_size", "size", "bytes"});
  p.sha256 = digest_of(entry, {"sha256", "sha256Hex", "checksum", "hash"});
  p.manifest_version = text_of(entry, {"manifestVersion", "manifest_version", "packageVersion", "package_version"}, 80);
  p.signature = text_of(entry, {"signature", "ed25519Signature", "ed25519_signature"}, 160);
  p.tickbin_sha256 = digest_of(entry, {"tickbinSha256", "tickbin_sha256", "uncompressedSha256", "uncompressed_sha256",
                                       "installedSha256", "installed_sha256"});
  p.package_name = text_of(entry, {"packageName", "package_name", "fileName", "file_name"}, 120);
  p.data_range = text_of(entry, {"dataRange", "data_range", "range", "period"}, 80);
  p.format = text_of(entry, {"format", "sourceFormat", "fileFormat"}, 32);
  if (const json* full = member(entry, "fullPackage"); full && full->is_object()) {
    DataCenterFullPackage f;
    read_package_fields(*full, f, base);
    p.full_package = normalize_full_package(std::move(f));
  }
  const json* years = member(entry, "yearPackages");
  if (!years) years = member(entry, "yearlyPackages");
  if (years && years->is_array()) {
    // Unusable years are left out one by one; the rest keep the catalog's order, and two entries
    // for one year both stay.
    for (const auto& e : *years) {
      if (auto y = year_package_of(e, base)) p.year_packages.push_back(std::move(*y));
    }
  }
  if (const json* cov = member(entry, "coverage"); cov && cov->is_object()) p.coverage = coverage_of(*cov);
  return p;
}

Result<std::vector<DataCenterProduct>, std::string> parse_server_catalog(const json& catalog, const net::Url* base) {
  const json* entries = nullptr;
  if (catalog.is_array()) {
    entries = &catalog;
  } else if (catalog.is_object()) {
    // The first of these keys that holds an array wins, so an object under packages does not hide
    // an array under items.
    for (std::string_view k : {"packages", "products", "symbols", "instruments", "items", "data"}) {
      if (const json* v = member(catalog, k); v && v->is_array()) {
        entries = v;
        break;
      }
    }
  }
  if (!entries) return unexpected(std::string(kCatalogSchemaText));
  // Read once so that all products of one catalog carry the same updated_at_ms.
  const std::uint64_t read_at = now_ms();
  std::optional<std::string> version;
  if (catalog.is_object()) {
    if (const std::string* v = first_string(catalog, {"version", "catalogVersion", "catalog_version"})) {
      version = bounded_text(*v, 80);
    }
  }
  std::vector<DataCenterProduct> products;
  for (const auto& e : *entries) {
    if (auto p = parse_catalog_product(e, read_at, base)) products.push_back(std::move(*p));
  }
  if (products.empty()) return unexpected(std::string(kCatalogEmptyText));
  for (auto& p : products) {
    // The catalog's own version fills in for free-m1 products that state none. Server products
    // without a manifest version keep it absent.
    if (p.source == kSourceFree && !p.manifest_version && version) p.manifest_version = version;
  }
  return products;
}

}  // namespace vd::data_center
