#include "data_center/record_json.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_members.hpp"
#include "common/json_strict.hpp"

namespace vd::data_center {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reading stops at the first refused value; the failure names the value so
// that the file form can point at its place in the text.
template <class J>
struct ReadFailure {
  std::string message;
  const J* at;
};

template <class J>
[[noreturn]] void throw_at(std::string message, const J& at) {
  throw ReadFailure<J>{std::move(message), &at};
}

template <class J>
std::string describe(const J& v) {
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return vd::json::describe(json(v));
}

template <class J>
[[noreturn]] void wrong_type(const J& v, std::string_view expected) {
  throw_at("invalid type: " + describe(v) + ", expected " + std::string(expected), v);
}

template <class J>
std::string read_text(const J& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.template get<std::string>();
}

template <class J>
bool read_flag(const J& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.template get<bool>();
}

template <class J>
std::uint64_t read_unsigned(const J& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.template get<std::uint64_t>();
    if (n > max) throw_at("invalid value: " + describe(v) + ", expected " + std::string(name), v);
    return n;
  }
  if (v.is_number_integer()) throw_at("invalid value: " + describe(v) + ", expected " + std::string(name), v);
  wrong_type(v, name);
}

template <class J>
std::int32_t read_i32(const J& v) {
  if (v.is_number_integer()) {
    const bool fits = v.is_number_unsigned()
                          ? v.template get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                          : v.template get<std::int64_t>() >= INT32_MIN && v.template get<std::int64_t>() <= INT32_MAX;
    if (!fits) throw_at("invalid value: " + describe(v) + ", expected i32", v);
    return static_cast<std::int32_t>(v.template get<std::int64_t>());
  }
  wrong_type(v, "i32");
}

template <class J>
double read_f64(const J& v) {
  if (!v.is_number()) wrong_type(v, "f64");
  return v.template get<double>();
}

template <class J>
std::vector<std::string> read_text_list(const J& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(read_text(e));
  return out;
}

// Null reads as absent for optional fields.
template <class T, class J, class F>
std::optional<T> optional_of(const J& v, F read) {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

template <class J>
std::function<void(const J&)> opt_text_field(std::optional<std::string>& out) {
  return [&out](const J& x) { out = optional_of<std::string>(x, [](const J& y) { return read_text(y); }); };
}

template <class J>
std::function<void(const J&)> opt_u64_field(std::optional<std::uint64_t>& out) {
  return [&out](const J& x) {
    out = optional_of<std::uint64_t>(x, [](const J& y) { return read_unsigned(y, UINT64_MAX, "u64"); });
  };
}

template <class J>
std::function<void(const J&)> opt_u32_field(std::optional<std::uint32_t>& out) {
  return [&out](const J& x) {
    out = optional_of<std::uint32_t>(x, [](const J& y) { return static_cast<std::uint32_t>(read_unsigned(y, UINT32_MAX, "u32")); });
  };
}

template <class J>
struct FieldSpec {
  std::string_view key;
  std::function<void(const J&)> read;
};

// One record: an object by keys, or an array of values in field order.
// `required` leading fields must be present.
template <class J>
void read_record(const J& v, std::string_view name, std::span<const FieldSpec<J>> fields, std::size_t required) {
  const std::string record = "struct " + std::string(name);
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      throw_at("invalid length " + std::to_string(v.size()) + ", expected " + std::to_string(fields.size()) +
               " elements in sequence",
           v);
    }
    if (v.size() < required) {
      throw_at("invalid length " + std::to_string(v.size()) + ", expected " + record + " with " +
               std::to_string(fields.size()) + " elements",
           v);
    }
    for (std::size_t i = 0; i < v.size(); ++i) fields[i].read(v[i]);
    return;
  }
  if (!v.is_object()) wrong_type(v, record);
  std::vector<bool> seen(fields.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == it.key()) {
        fields[i].read(it.value());
        seen[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) throw_at(vd::json::missing_field(fields[i].key), v);
  }
}

template <class J>
std::vector<FieldSpec<J>> package_fields(DataCenterPackageFields& p) {
  return {
      {"file", opt_text_field<J>(p.file)},
      {"downloadUrl", opt_text_field<J>(p.download_url)},
      {"packageName", opt_text_field<J>(p.package_name)},
      {"objectKey", opt_text_field<J>(p.object_key)},
      {"cosKey", opt_text_field<J>(p.cos_key)},
      {"fileSize", opt_u64_field<J>(p.file_size)},
      {"sha256", opt_text_field<J>(p.sha256)},
      {"manifestSha256", opt_text_field<J>(p.manifest_sha256)},
  };
}

template <class J>
DataCenterFullPackage read_full_package(const J& v) {
  DataCenterFullPackage p;
  auto fields = package_fields<J>(p);
  read_record<J>(v, "DataCenterFullPackage", fields, 0);
  return p;
}

template <class J>
DataCenterYearPackage read_year_package(const J& v) {
  DataCenterYearPackage p;
  std::vector<FieldSpec<J>> fields{{"year", [&p](const J& x) { p.year = read_i32(x); }}};
  for (auto& f : package_fields<J>(p)) fields.push_back(std::move(f));
  fields.push_back({"tickChunkIds", [&p](const J& x) { p.tick_chunk_ids = read_text_list(x); }});
  fields.push_back({"barChunkIds", [&p](const J& x) { p.bar_chunk_ids = read_text_list(x); }});
  read_record<J>(v, "DataCenterYearPackage", fields, 1);
  return p;
}

template <class J>
DataCoverageMeta read_coverage(const J& v) {
  DataCoverageMeta c;
  const FieldSpec<J> fields[] = {
      {"presentMonthCount", opt_u32_field<J>(c.present_month_count)},
      {"calendarMonthCount", opt_u32_field<J>(c.calendar_month_count)},
      {"missingMonthCount", opt_u32_field<J>(c.missing_month_count)},
      {"missingRanges", [&c](const J& x) { c.missing_ranges = read_text_list(x); }},
      {"firstMonth", opt_text_field<J>(c.first_month)},
      {"lastMonth", opt_text_field<J>(c.last_month)},
  };
  read_record<J>(v, "DataCoverageMeta", fields, 0);
  return c;
}

template <class J>
DataCenterProduct read_product(const J& v) {
  DataCenterProduct p;
  auto opt_text = [](std::optional<std::string>& out) { return opt_text_field<J>(out); };
  auto opt_u64 = [](std::optional<std::uint64_t>& out) { return opt_u64_field<J>(out); };
  auto opt_f64 = [](std::optional<double>& out) {
    return [&out](const J& x) { out = optional_of<double>(x, [](const J& y) { return read_f64(y); }); };
  };
  const FieldSpec<J> fields[] = {
      {"symbol", [&p](const J& x) { p.symbol = read_text(x); }},
      {"displayName", [&p](const J& x) { p.display_name = read_text(x); }},
      {"group", [&p](const J& x) { p.group = read_text(x); }},
      {"enabled", [&p](const J& x) { p.enabled = read_flag(x); }},
      {"source", [&p](const J& x) { p.source = read_text(x); }},
      {"digits", opt_u32_field<J>(p.digits)},
      {"tickCount", opt_u64(p.tick_count)},
      {"firstMs", opt_f64(p.first_ms)},
      {"lastMs", opt_f64(p.last_ms)},
      {"downloadUrl", opt_text(p.download_url)},
      {"fileSize", opt_u64(p.file_size)},
      {"sha256", opt_text(p.sha256)},
      {"manifestVersion", opt_text(p.manifest_version)},
      {"signature", opt_text(p.signature)},
      {"tickbinSha256", opt_text(p.tickbin_sha256)},
      {"packageName", opt_text(p.package_name)},
      {"dataRange", opt_text(p.data_range)},
      {"format", opt_text(p.format)},
      {"fullPackage",
       [&p](const J& x) { p.full_package = optional_of<DataCenterFullPackage>(x, [](const J& y) { return read_full_package(y); }); }},
      {"yearPackages",
       [&p](const J& x) {
         if (!x.is_array()) wrong_type(x, "a sequence");
         p.year_packages.clear();
         for (const auto& e : x) p.year_packages.push_back(read_year_package(e));
       }},
      {"coverage",
       [&p](const J& x) { p.coverage = optional_of<DataCoverageMeta>(x, [](const J& y) { return read_coverage(y); }); }},
      {"updatedAtMs", [&p](const J& x) { p.updated_at_ms = read_unsigned(x, UINT64_MAX, "u64"); }},
  };
  read_record<J>(v, "DataCenterProduct", fields, 1);
  return p;
}

template <class J>
std::vector<DataCenterProduct> read_products(const J& x) {
  if (!x.is_array()) wrong_type(x, "a sequence");
  std::vector<DataCenterProduct> out;
  for (const auto& e : x) out.push_back(read_product(e));
  return out;
}

template <class J>
DataCenterState read_state(const J& v) {
  DataCenterState s;
  const FieldSpec<J> fields[] = {
      {"version", [&s](const J& x) { s.version = static_cast<std::uint32_t>(read_unsigned(x, UINT32_MAX, "u32")); }},
      {"endpoint", [&s](const J& x) { s.endpoint = read_text(x); }},
      {"products", [&s](const J& x) { s.products = read_products(x); }},
      {"updatedAtMs", [&s](const J& x) { s.updated_at_ms = read_unsigned(x, UINT64_MAX, "u64"); }},
      {"lastSyncAtMs", opt_u64_field<J>(s.last_sync_at_ms)},
      {"lastSyncError", opt_text_field<J>(s.last_sync_error)},
  };
  read_record<J>(v, "DataCenterState", fields, 0);
  return s;
}

// Byte offsets of every value of a document in pre-order (document order),
// for pointing a reader's refusal at its place in the text.
class ValueOffsets : public nlohmann::json_sax<ordered_json> {
 public:
  explicit ValueOffsets(const std::size_t* consumed) : consumed_(consumed) {}
  bool null() override { return mark(); }
  bool boolean(bool) override { return mark(); }
  bool number_integer(number_integer_t) override { return mark(); }
  bool number_unsigned(number_unsigned_t) override { return mark(); }
  bool number_float(number_float_t, const string_t&) override { return mark(); }
  bool string(string_t&) override { return mark(); }
  bool binary(binary_t&) override { return mark(); }
  bool start_object(std::size_t) override { return mark(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return mark(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  std::vector<std::size_t> offsets;

 private:
  bool mark() {
    offsets.push_back(*consumed_ > 0 ? *consumed_ - 1 : 0);  // the value's last character so far
    return true;
  }
  const std::size_t* consumed_;
};

bool preorder_index(const ordered_json& node, const ordered_json* target, std::size_t& index) {
  if (&node == target) return true;
  ++index;
  if (node.is_structured()) {
    for (const auto& child : node) {
      if (preorder_index(child, target, index)) return true;
    }
  }
  return false;
}

std::string located(std::string_view text, const ordered_json& root, const ReadFailure<ordered_json>& f) {
  std::size_t index = 0;
  std::size_t offset = text.size();
  if (preorder_index(root, f.at, index)) {
    std::size_t consumed = 0;
    ValueOffsets sax(&consumed);
    vd::json::CountingIterator first{text.data(), text.data(), &consumed};
    vd::json::CountingIterator last{text.data() + text.size(), text.data(), &consumed};
    try {
      ordered_json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception&) {
    }
    if (index < sax.offsets.size()) offset = sax.offsets[index];
  }
  const auto [line, column] = vd::json::line_column(text, offset);
  return f.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

template <class T>
Result<T, std::string> from_text(std::string_view text, T (*read)(const ordered_json&)) {
  // The parser would skip a byte-order mark; these files have none.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return unexpected(std::string("expected value at line 1 column 1"));
  }
  auto doc = vd::json::parse_strict_ordered(text);
  if (!doc) return unexpected(doc.error().display());
  try {
    return read(*doc);
  } catch (const ReadFailure<ordered_json>& f) {
    return unexpected(located(text, *doc, f));
  }
}

template <class T>
Result<T, std::string> from_value(const json& v, T (*read)(const json&)) {
  try {
    return read(v);
  } catch (const ReadFailure<json>& f) {
    return unexpected(f.message);
  }
}

DataCenterSaveRequest read_save_request(const json& v) {
  DataCenterSaveRequest r;
  const FieldSpec<json> fields[] = {
      {"endpoint", [&r](const json& x) { r.endpoint = read_text(x); }},
      {"products", [&r](const json& x) { r.products = read_products(x); }},
  };
  read_record<json>(v, "DataCenterSaveRequest", fields, 0);
  return r;
}

// ---- writing ----


void write_package_fields(ordered_json& o, const DataCenterPackageFields& p) {
  o["file"] = vd::json::or_null(p.file);
  o["downloadUrl"] = vd::json::or_null(p.download_url);
  o["packageName"] = vd::json::or_null(p.package_name);
  o["objectKey"] = vd::json::or_null(p.object_key);
  o["cosKey"] = vd::json::or_null(p.cos_key);
  o["fileSize"] = vd::json::or_null(p.file_size);
  o["sha256"] = vd::json::or_null(p.sha256);
  o["manifestSha256"] = vd::json::or_null(p.manifest_sha256);
}

ordered_json full_package_json(const DataCenterFullPackage& p) {
  ordered_json o = ordered_json::object();
  write_package_fields(o, p);
  return o;
}

ordered_json year_package_json(const DataCenterYearPackage& p) {
  ordered_json o = ordered_json::object();
  o["year"] = p.year;
  write_package_fields(o, p);
  o["tickChunkIds"] = p.tick_chunk_ids;
  o["barChunkIds"] = p.bar_chunk_ids;
  return o;
}

ordered_json coverage_json(const DataCoverageMeta& c) {
  ordered_json o = ordered_json::object();
  if (c.present_month_count) o["presentMonthCount"] = *c.present_month_count;
  if (c.calendar_month_count) o["calendarMonthCount"] = *c.calendar_month_count;
  if (c.missing_month_count) o["missingMonthCount"] = *c.missing_month_count;
  if (!c.missing_ranges.empty()) o["missingRanges"] = c.missing_ranges;
  if (c.first_month) o["firstMonth"] = *c.first_month;
  if (c.last_month) o["lastMonth"] = *c.last_month;
  return o;
}

ordered_json product_json(const DataCenterProduct& p) {
  ordered_json o = ordered_json::object();
  o["symbol"] = p.symbol;
  o["displayName"] = p.display_name;
  o["group"] = p.group;
  o["enabled"] = p.enabled;
  o["source"] = p.source;
  o["digits"] = vd::json::or_null(p.digits);
  o["tickCount"] = vd::json::or_null(p.tick_count);
  o["firstMs"] = vd::json::or_null(p.first_ms);
  o["lastMs"] = vd::json::or_null(p.last_ms);
  o["downloadUrl"] = vd::json::or_null(p.download_url);
  o["fileSize"] = vd::json::or_null(p.file_size);
  o["sha256"] = vd::json::or_null(p.sha256);
  o["manifestVersion"] = vd::json::or_null(p.manifest_version);
  o["signature"] = vd::json::or_null(p.signature);
  o["tickbinSha256"] = vd::json::or_null(p.tickbin_sha256);
  o["packageName"] = vd::json::or_null(p.package_name);
  o["dataRange"] = vd::json::or_null(p.data_range);
  o["format"] = vd::json::or_null(p.format);
  if (p.full_package) o["fullPackage"] = full_package_json(*p.full_package);
  if (!p.year_packages.empty()) serialize_year_packages(o, p.year_packages);
  if (p.coverage) o["coverage"] = coverage_json(*p.coverage);
  o["updatedAtMs"] = p.updated_at_ms;
  return o;
}

Result<std::string, std::string> dump(const ordered_json& o, bool pretty) {
  try {
    return o.dump(pretty ? 2 : -1);
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

}  // namespace

void serialize_full_package(ordered_json& object, const std::optional<DataCenterFullPackage>& package) {
  object["fullPackage"] = package ? full_package_json(*package) : ordered_json(nullptr);
}

void serialize_year_packages(ordered_json& object, const std::vector<DataCenterYearPackage>& packages) {
  ordered_json list = ordered_json::array();
  for (const auto& p : packages) list.push_back(year_package_json(p));
  object["yearPackages"] = std::move(list);
}

Result<DataCenterProduct, std::string> product_from_value(const json& value) {
  return from_value<DataCenterProduct>(value, &read_product<json>);
}

Result<DataCenterSaveRequest, std::string> save_request_from_value(const json& value) {
  return from_value<DataCenterSaveRequest>(value, &read_save_request);
}

Result<DataCenterState, std::string> state_from_text(std::string_view text) {
  return from_text<DataCenterState>(text, &read_state<ordered_json>);
}

Result<DataCenterProduct, std::string> product_from_text(std::string_view text) {
  return from_text<DataCenterProduct>(text, &read_product<ordered_json>);
}

Result<std::string, std::string> state_text(const DataCenterState& s, bool pretty) {
  ordered_json o = ordered_json::object();
  o["version"] = s.version;
  o["endpoint"] = s.endpoint;
  ordered_json products = ordered_json::array();
  for (const auto& p : s.products) products.push_back(product_json(p));
  o["products"] = std::move(products);
  o["updatedAtMs"] = s.updated_at_ms;
  o["lastSyncAtMs"] = vd::json::or_null(s.last_sync_at_ms);
  o["lastSyncError"] = vd::json::or_null(s.last_sync_error);
  return dump(o, pretty);
}

Result<std::string, std::string> product_text(const DataCenterProduct& p) { return dump(product_json(p), false); }

}  // namespace vd::data_center
