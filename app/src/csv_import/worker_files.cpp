/*
 * Defines the JSON records that pass between the application and the import worker, and where they
 * lie on disk. Requests, statuses and results are built as ordered objects and read back through
 * Fields, so the key names in a serializer and its parser have to change together. The write
 * functions serialize a record and hand it to write_worker_json, which puts it in place by
 * renaming a finished temporary file. A result comes back in two steps: read_csv_worker_result
 * checks that the file is well formed, then interpret_worker_result decides whether it means
 * success.
 */
#include "csv_import/worker_files.hpp"

#include <cerrno>

#include "common/fs.hpp"
#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "common/path_text.hpp"
#include "platform/text.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using csv_importer::CsvEncoding;
using json::Json;
using json::OrderedJson;

namespace {

// Upper limit, 16 MiB, for reading a result file back.
constexpr std::uint64_t kMaxRecordBytes = 16ull << 20;

// One table serves both directions, writing and reading, so the two cannot drift apart. These
// spellings belong to the worker files and differ from those of stored_encoding_name: "utf16-le"
// here is "utf-16le" there.
constexpr std::pair<std::string_view, CsvEncoding> kEncodings[] = {
    {"auto", CsvEncoding::Auto},        {"utf8", CsvEncoding::Utf8}, {"utf16-le", CsvEncoding::Utf16Le},
    {"utf16-be", CsvEncoding::Utf16Be}, {"gbk", CsvEncoding::Gbk},   {"gb18030", CsvEncoding::Gb18030},
};

// dump() throws when a string is not valid UTF-8, which a path or symbol may contain. Catching it
// here turns that into an ordinary error for the writer.
Result<std::string, std::string> dump_checked(const OrderedJson& j) {
  try {
    return j.dump();
  } catch (const std::exception& e) {
    return unexpected(std::string(e.what()));
  }
}

// Columns that are not set are written as null and not left out. read_worker_layout takes null as
// "not set", so a layout survives the round trip.
OrderedJson layout_object(const CsvImportWorkerLayout& l) {
  OrderedJson o = OrderedJson::object();
  o["kind"] = l.kind;
  o["date"] = vd::json::or_null(l.date);
  o["time"] = l.time;
  o["bid"] = vd::json::or_null(l.bid);
  o["ask"] = vd::json::or_null(l.ask);
  o["open"] = vd::json::or_null(l.open);
  o["high"] = vd::json::or_null(l.high);
  o["low"] = vd::json::or_null(l.low);
  o["close"] = vd::json::or_null(l.close);
  o["volume"] = vd::json::or_null(l.volume);
  o["spreadPoints"] = vd::json::or_null(l.spread_points);
  return o;
}

// parse_summary requires each of these keys, so dropping or renaming one here makes the whole
// result unreadable.
OrderedJson worker_summary_json(const CsvImportWorkerSummary& s) {
  OrderedJson j = OrderedJson::object();
  j["rowsRead"] = s.rows_read;
  j["rowsWritten"] = s.rows_written;
  j["rowsSkipped"] = s.rows_skipped;
  j["firstNs"] = s.first_ns;
  j["lastNs"] = s.last_ns;
  j["tickOutOfOrderCount"] = s.tick_out_of_order_count;
  j["tickDuplicateCount"] = s.tick_duplicate_count;
  j["invalidQuoteCount"] = s.invalid_quote_count;
  j["negativeSpreadCount"] = s.negative_spread_count;
  j["barCountM1"] = s.bar_count_m1;
  return j;
}

// Reads the members of one object; the first error is kept.
class Fields {
 public:
  // Keeps a reference to the object, which must outlive this reader; the callers hold the parsed
  // JSON in a local variable or a parameter for that long.
  explicit Fields(const Json& object) : o_(object) {}

  // A failed read gives back T{} and lets the caller carry on, so parsers can list their fields
  // without a test after each one. The price is that a caller must look at error() before using
  // what it has read.
  template <class T>
  T required(std::string_view key, Result<T, std::string> (*read)(const Json&)) {
    return take(json::read_required_member<T>(o_, key, read));
  }
  // Missing or null: nothing.
  template <class T>
  std::optional<T> optional(std::string_view key, Result<T, std::string> (*read)(const Json&)) {
    return take(json::read_optional_member<T>(o_, key, read));
  }
  const Json* member(std::string_view key) const { return json::find_member(o_, key); }
  // Later errors are dropped, so the order of the reads decides which one is reported: with both
  // "kind" and "time" wrong in a layout, the text is about "kind".
  void fail(std::string e) {
    if (!error_) error_ = std::move(e);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  T take(Result<T, std::string> r) {
    if (!r) {
      fail(std::move(r).error());
      return T{};
    }
    return std::move(*r);
  }
  const Json& o_;
  std::optional<std::string> error_;
};

// Text that is JSON but not an object, such as "[]" or "3", is refused here, so Fields is given an
// object to look members up in.
Result<Json, std::string> parse_object(std::string_view text) {
  auto j = json::parse_strict(text);
  if (!j) return unexpected(j.error().display());
  if (!j->is_object()) return unexpected(json::invalid_type(*j, "a map"));
  return std::move(*j);
}

}  // namespace

// Only "kind" and "time" must be present; the other columns may be missing or null. Whether the
// columns fit the kind is not checked, and members with other names are not looked at. The
// signature matches what Fields::optional expects, which lets parse_request read a nested layout
// with it.
Result<CsvImportWorkerLayout, std::string> read_worker_layout(const Json& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct CsvImportWorkerLayout"));
  Fields f(v);
  CsvImportWorkerLayout l;
  l.kind = f.required<std::string>("kind", json::read_string);
  l.date = f.optional<std::uint64_t>("date", json::read_u64);
  l.time = f.required<std::uint64_t>("time", json::read_u64);
  l.bid = f.optional<std::uint64_t>("bid", json::read_u64);
  l.ask = f.optional<std::uint64_t>("ask", json::read_u64);
  l.open = f.optional<std::uint64_t>("open", json::read_u64);
  l.high = f.optional<std::uint64_t>("high", json::read_u64);
  l.low = f.optional<std::uint64_t>("low", json::read_u64);
  l.close = f.optional<std::uint64_t>("close", json::read_u64);
  l.volume = f.optional<std::uint64_t>("volume", json::read_u64);
  l.spread_points = f.optional<std::uint32_t>("spreadPoints", json::read_u32);
  if (f.error()) return unexpected(*f.error());
  return l;
}

std::string worker_layout_json(const CsvImportWorkerLayout& layout) { return layout_object(layout).dump(); }

// Bad JSON, a non-object and a wrong field all end as nothing, and the reason is lost. Use
// read_worker_layout where the error text matters.
std::optional<CsvImportWorkerLayout> parse_stored_layout(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::nullopt;
  auto layout = read_worker_layout(*j);
  if (!layout) return std::nullopt;
  return std::move(*layout);
}

namespace {

// Shaped like the single-value readers so that parse_result can pass it to Fields::optional. The
// two times are signed and the counts unsigned, so a negative count is an error while a time
// before the epoch is not.
Result<CsvImportWorkerSummary, std::string> parse_summary(const Json& v) {
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct CsvImportWorkerSummary"));
  Fields f(v);
  CsvImportWorkerSummary s;
  s.rows_read = f.required<std::uint64_t>("rowsRead", json::read_u64);
  s.rows_written = f.required<std::uint64_t>("rowsWritten", json::read_u64);
  s.rows_skipped = f.required<std::uint64_t>("rowsSkipped", json::read_u64);
  s.first_ns = f.required<std::int64_t>("firstNs", json::read_i64);
  s.last_ns = f.required<std::int64_t>("lastNs", json::read_i64);
  s.tick_out_of_order_count = f.required<std::uint64_t>("tickOutOfOrderCount", json::read_u64);
  s.tick_duplicate_count = f.required<std::uint64_t>("tickDuplicateCount", json::read_u64);
  s.invalid_quote_count = f.required<std::uint64_t>("invalidQuoteCount", json::read_u64);
  s.negative_spread_count = f.required<std::uint64_t>("negativeSpreadCount", json::read_u64);
  s.bar_count_m1 = f.required<std::uint64_t>("barCountM1", json::read_u64);
  if (f.error()) return unexpected(*f.error());
  return s;
}

// The match is exact, including case: "utf8" is accepted, "UTF8" and "utf-8" are refused.
Result<CsvEncoding, std::string> read_encoding(const Json& v) {
  auto s = json::read_string(v);
  if (!s) return unexpected(std::move(s).error());
  for (const auto& [text, e] : kEncodings) {
    if (*s == text) return e;
  }
  return unexpected(json::invalid_value(v, "one of `auto`, `utf8`, `utf16-le`, `utf16-be`, `gbk`, `gb18030`"));
}

// P with its last extension replaced ("a.status.json" -> "a.status.tmp").
stdfs::path sibling(const stdfs::path& p, const char* ext) {
  stdfs::path out = p;
  out.replace_extension(ext);
  return out;
}

// The target is never opened for writing, so a reader polling it does not meet half a record. If
// the plain rename fails, the old file is moved aside and the rename tried once more; for that
// short time the target does not exist. When the second try fails too, the old file is put back.
Status write_worker_json(const stdfs::path& target, Result<std::string, std::string> bytes) {
  if (!bytes) return unexpected("serialize worker json: " + bytes.error());
  // The temporary file lies in the target's folder, so the rename stays on one file system. Only
  // the last extension changes, which keeps "a.status.tmp" and "a.result.tmp" apart.
  const stdfs::path temp = sibling(target, ".tmp");
  const stdfs::path backup = sibling(target, ".bak");
  {
    // The inner block makes the File go out of scope before the rename starts.
    auto file = fs::File::create_truncate(temp);
    if (!file) return unexpected("write " + path_text(temp) + ": " + file.error().text);
    if (auto w = file->write_all(std::as_bytes(std::span(bytes->data(), bytes->size()))); !w) {
      file->close();
      (void)fs::remove_file(temp);  // a full disk keeps nothing it refused
      return unexpected("write " + path_text(temp) + ": " + w.error().text);
    }
  }
  auto first = fs::rename_replace(temp, target);
  if (first) return {};
  std::error_code ec;
  // If the check itself fails, the error code overload returns false, so nothing is moved aside
  // and the second rename is tried directly.
  const bool target_exists = stdfs::exists(target, ec);
  if (target_exists) {
    (void)fs::remove_file(backup);
    // If the old file cannot be moved aside, it is still in place, so returning here loses no
    // earlier record.
    if (auto aside = fs::rename_replace(target, backup); !aside) {
      return unexpected("backup worker json " + path_text(target) + " failed after " + first.error().text +
                        ": " + aside.error().text);
    }
  }
  auto second = fs::rename_replace(temp, target);
  if (second) {
    (void)fs::remove_file(backup);
    return {};
  }
  // Puts the previous record back, so a failed update leaves the older state readable. The error
  // text then carries both rename failures.
  if (target_exists) (void)fs::rename_replace(backup, target);
  return unexpected("replace worker json " + path_text(target) + " failed after " + first.error().text +
                    ": " + second.error().text);
}

}  // namespace

// A value that is not in the table is written as "auto", so the request always holds a name that
// read_encoding accepts.
std::string_view worker_encoding_text(CsvEncoding e) {
  for (const auto& [text, enc] : kEncodings) {
    if (enc == e) return text;
  }
  return "auto";
}

// "layout" is always written, as null when there is none, and parse_request reads null as no
// layout. The other values, paths included, go in as they are.
Result<std::string, std::string> serialize_request(const CsvImportWorkerRequest& r) {
  OrderedJson j = OrderedJson::object();
  j["importId"] = r.import_id;
  j["csvPath"] = r.csv_path;
  j["outPath"] = r.out_path;
  j["symbol"] = r.symbol;
  j["digits"] = r.digits;
  j["lenient"] = r.lenient;
  j["maxBad"] = r.max_bad;
  j["timezoneOffsetMinutes"] = r.timezone_offset_minutes;
  j["layout"] = r.layout ? layout_object(*r.layout) : OrderedJson(nullptr);
  j["hasHeaders"] = r.has_headers;
  j["sourceEncoding"] = std::string(worker_encoding_text(r.source_encoding));
  j["preferQdmTurbo"] = r.prefer_qdm_turbo;
  j["statusPath"] = r.status_path;
  j["resultPath"] = r.result_path;
  return dump_checked(j);
}

Result<std::string, std::string> serialize_status(const CsvImportWorkerStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["importId"] = s.import_id;
  j["rowsRead"] = s.rows_read;
  j["rowsWritten"] = s.rows_written;
  j["rowsSkipped"] = s.rows_skipped;
  j["bytesRead"] = s.bytes_read;
  j["totalBytes"] = s.total_bytes;
  j["phase"] = s.phase;
  j["done"] = s.done;
  j["error"] = vd::json::or_null(s.error);
  return dump_checked(j);
}

Result<std::string, std::string> serialize_result(const CsvImportWorkerResult& r) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = r.ok;
  j["summary"] = r.summary ? worker_summary_json(*r.summary) : OrderedJson(nullptr);
  j["error"] = vd::json::or_null(r.error);
  return dump_checked(j);
}

// All fields are read before the error is tested, so a half-filled request never leaves this
// function. "layout" and "sourceEncoding" may be missing; every other key must be there.
Result<CsvImportWorkerRequest, std::string> parse_request(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return unexpected(std::move(j).error());
  Fields f(*j);
  CsvImportWorkerRequest r;
  r.import_id = f.required<std::string>("importId", json::read_string);
  r.csv_path = f.required<std::string>("csvPath", json::read_string);
  r.out_path = f.required<std::string>("outPath", json::read_string);
  r.symbol = f.required<std::string>("symbol", json::read_string);
  r.digits = f.required<std::uint32_t>("digits", json::read_u32);
  r.lenient = f.required<bool>("lenient", json::read_bool);
  r.max_bad = f.required<std::uint64_t>("maxBad", json::read_u64);
  r.timezone_offset_minutes = f.required<std::int32_t>("timezoneOffsetMinutes", json::read_i32);
  r.layout = f.optional<CsvImportWorkerLayout>("layout", read_worker_layout);
  r.has_headers = f.required<bool>("hasHeaders", json::read_bool);
  // Absent means "auto"; null is refused like any other non-text.
  if (const Json* enc = f.member("sourceEncoding")) {
    // This field is read by hand because Fields::optional would let null through as "not set". Its
    // error still goes through fail(), so an earlier one keeps precedence.
    auto e = read_encoding(*enc);
    if (!e) f.fail(std::move(e).error());
    else r.source_encoding = *e;
  }
  r.prefer_qdm_turbo = f.required<bool>("preferQdmTurbo", json::read_bool);
  r.status_path = f.required<std::string>("statusPath", json::read_string);
  r.result_path = f.required<std::string>("resultPath", json::read_string);
  if (f.error()) return unexpected(*f.error());
  return r;
}

// "error" is the one key that may be missing or null. The phase is taken as free text and not
// compared with the known phases.
Result<CsvImportWorkerStatus, std::string> parse_status(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return unexpected(std::move(j).error());
  Fields f(*j);
  CsvImportWorkerStatus s;
  s.import_id = f.required<std::string>("importId", json::read_string);
  s.rows_read = f.required<std::uint64_t>("rowsRead", json::read_u64);
  s.rows_written = f.required<std::uint64_t>("rowsWritten", json::read_u64);
  s.rows_skipped = f.required<std::uint64_t>("rowsSkipped", json::read_u64);
  s.bytes_read = f.required<std::uint64_t>("bytesRead", json::read_u64);
  s.total_bytes = f.required<std::uint64_t>("totalBytes", json::read_u64);
  s.phase = f.required<std::string>("phase", json::read_string);
  s.done = f.required<bool>("done", json::read_bool);
  s.error = f.optional<std::string>("error", json::read_string);
  if (f.error()) return unexpected(*f.error());
  return s;
}

// Checks the shape only: "ok" set to true without a summary parses well here and is turned down by
// interpret_worker_result.
Result<CsvImportWorkerResult, std::string> parse_result(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return unexpected(std::move(j).error());
  Fields f(*j);
  CsvImportWorkerResult r;
  r.ok = f.required<bool>("ok", json::read_bool);
  r.summary = f.optional<CsvImportWorkerSummary>("summary", parse_summary);
  r.error = f.optional<std::string>("error", json::read_string);
  if (f.error()) return unexpected(*f.error());
  return r;
}

// Turns an import id into a name that is a single path component: slashes, spaces and other ASCII
// signs become "_", so "EUR/USD 1" gives "EUR_USD_1". An empty id gets a fixed stem, so the file
// names do not start with the bare suffix.
std::string worker_file_stem(std::string_view id) {
  if (id.empty()) return "csv-import";
  std::string out;
  std::size_t i = 0;
  while (i < id.size()) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" per character, whatever its encoded length.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // The lead byte tells how many bytes to skip. For 0xE4, 0xE4 & 0xF0 is 0xE0, so three bytes
    // become one "_"; a stray continuation byte such as 0x80 counts as one. The min keeps a
    // sequence cut off at the end from running past the id: a last lone 0xE4 advances by min(3, 1)
    // = 1.
    out.push_back('_');
    i += std::min(len, id.size() - i);
  }
  return out;
}

// Only computes paths and creates nothing. The same catalog path and id give the same three files,
// so they can be found again later: "/repo/catalog.db" and "imp 7" give
// "/repo/.csv-import-workers/imp_7.status.json" for the status.
WorkerFilePaths worker_file_paths(const stdfs::path& catalog_db, std::string_view import_id) {
  WorkerFilePaths p;
  p.folder = fs::parent_or_dot(catalog_db) / ".csv-import-workers";
  const std::string stem = worker_file_stem(import_id);
  p.request = p.folder / (stem + ".request.json");
  p.status = p.folder / (stem + ".status.json");
  p.result = p.folder / (stem + ".result.json");
  return p;
}

Status write_status(const stdfs::path& path, const CsvImportWorkerStatus& status) {
  return write_worker_json(path, serialize_status(status));
}

Status write_result(const stdfs::path& path, const CsvImportWorkerResult& result) {
  return write_worker_json(path, serialize_result(result));
}

// An error here means the file could not be read, decoded or parsed. A worker that reported its
// own failure still gives a successful read, with ok set to false, so pass the value on to
// interpret_worker_result.
Result<CsvImportWorkerResult, std::string> read_csv_worker_result(const stdfs::path& path) {
  auto text = fs::read_file(path, kMaxRecordBytes);
  if (!text) return unexpected("read " + path_text(path) + ": " + text.error().text);
  if (!platform::is_valid_utf8(*text)) return unexpected("read " + path_text(path) + ": stream did not contain valid UTF-8");
  auto r = parse_result(*text);
  if (!r) return unexpected("parse " + path_text(path) + ": " + r.error());
  return r;
}

// Success needs both ok and a summary. With ok false the worker's own text is used, or a general
// one if it left none, and a summary that came along is ignored.
Result<CsvImportWorkerSummary, std::string> interpret_worker_result(const CsvImportWorkerResult& r) {
  if (!r.ok) return unexpected(r.error.value_or("CSV 导入 worker 未返回成功结果。"));
  if (!r.summary) return unexpected(std::string("CSV 导入 worker 成功但缺少 summary。"));
  return *r.summary;
}

}  // namespace vd::csv_import
