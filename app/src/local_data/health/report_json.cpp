/*
 * Turns health reports and their cache records into JSON text and reads them back. The writers
 * build an ordered tree, so members appear in the order they are inserted, and dump it once at the
 * end. The readers parse strictly, let members() resolve a record to an array of pointers, then
 * convert those by position, and the first error ends the read and becomes the result. Each reader
 * therefore depends on its name table and its index numbers staying in step, and the keys written
 * must match the names read.
 */
#include "local_data/health/report_json.hpp"

#include <array>
#include <cmath>
#include <span>

#include "common/json_strict.hpp"

namespace vd::health {
namespace {

using vd::json::Json;
using Ordered = nlohmann::ordered_json;

// JSON has no NaN or infinity, so these are written as null just like an absent value.
// read_opt_f64 turns null into none, so a NaN written here comes back as an empty optional.
Ordered number(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Ordered(*v) : Ordered(nullptr);
}

// An absent value still gets its key, with null, so an issue object has the same nine members
// whatever its kind.
Ordered issue_json(const HealthIssue& i) {
  Ordered o = Ordered::object();
  o["kind"] = i.kind;
  o["timeMs"] = number(i.time_ms);
  // The index stays an integer instead of going through number(): as a double, 9007199254740993
  // would become 9007199254740992.
  o["idx"] = i.idx ? Ordered(*i.idx) : Ordered(nullptr);
  o["deltaMs"] = number(i.delta_ms);
  o["spreadPoints"] = number(i.spread_points);
  o["bid"] = number(i.bid);
  o["ask"] = number(i.ask);
  o["bucketStartMs"] = number(i.bucket_start_ms);
  o["message"] = i.message;
  return o;
}

// Shared by the plain reply, the status reply and the cache file. A key renamed here must also
// change in read_report, or reports written afterwards fail to read when the member is required
// and lose the value when it is optional.
Ordered report_json(const ProjectHealthReport& r) {
  Ordered o = Ordered::object();
  o["sourceLabel"] = r.source_label;
  o["granularity"] = r.granularity;
  Ordered q = Ordered::object();
  q["score"] = r.quality.score;
  q["label"] = r.quality.label;
  q["notes"] = r.quality.notes;
  o["quality"] = std::move(q);
  o["tickCount"] = r.tick_count;
  o["barCount"] = r.bar_count;
  o["firstMs"] = number(r.first_ms);
  o["lastMs"] = number(r.last_ms);
  o["tickOutOfOrderCount"] = r.tick_out_of_order_count;
  o["tickDuplicateCount"] = r.tick_duplicate_count;
  o["tickGapCount"] = r.tick_gap_count;
  o["invalidQuoteCount"] = r.invalid_quote_count;
  o["negativeSpreadCount"] = r.negative_spread_count;
  o["largeSpreadCount"] = r.large_spread_count;
  o["barOutOfOrderCount"] = r.bar_out_of_order_count;
  o["barDuplicateCount"] = r.bar_duplicate_count;
  o["barGapCount"] = r.bar_gap_count;
  // Starting from an array makes a report without issues write [] and not null, which read_report
  // would reject.
  Ordered issues = Ordered::array();
  for (const auto& i : r.issues) issues.push_back(issue_json(i));
  o["issues"] = std::move(issues);
  return o;
}

// The members of a record in declared order (nullptr when missing), from an
// object or an array of exactly their count.
template <std::size_t N>
Result<std::array<const Json*, N>, std::string> members(const Json& v, std::string_view record,
                                                        const std::array<std::string_view, N>& names) {
  // The pointers refer into v, so v must outlive the returned array.
  std::array<const Json*, N> out{};
  if (v.is_array()) {
    // The length must match even when the values left off the end would be optional: ["x"] read as
    // a report fails with length 1 against 17.
    if (v.size() != N) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(record) +
                        " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct " + std::string(record)));
  // A missing name is no error at this point. The caller decides, through required() for a
  // mandatory member or read_opt_f64 for an optional one.
  for (std::size_t i = 0; i < N; ++i) out[i] = json::find_member(v, names[i]);
  return out;
}

// Tests only for absence. A member that is present but null passes, and the reader that follows
// has to judge it.
Result<const Json*, std::string> required(const Json* v, std::string_view name) {
  if (v == nullptr) return unexpected(json::missing_field(name));
  return v;
}

// Checks presence, converts, and assigns last, so out keeps its old value on failure. The reader
// may itself be a record reader such as read_quality, which is how nested records are read.
template <class T, class F>
Status read_into(const Json* v, std::string_view name, T& out, F&& reader) {
  auto present = required(v, name);
  if (!present) return unexpected(std::move(present).error());
  auto got = reader(**present);
  if (!got) return unexpected(std::move(got).error());
  out = std::move(*got);
  return {};
}

// Absent, or null, gives none.
Status read_opt_f64(const Json* v, std::optional<double>& out) {
  // Nothing is written to out here. It ends up as none because the callers pass fields of a record
  // they have just made.
  if (v == nullptr || v->is_null()) return {};
  auto got = json::read_f64(*v);
  if (!got) return unexpected(std::move(got).error());
  out = *got;
  return {};
}

// Takes the label and notes as stored and does not call quality_summary, so a label is not
// recomputed from the score.
Result<QualitySummary, std::string> read_quality(const Json& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"score", "label", "notes"};
  auto m = members(v, "QualitySummary", kNames);
  if (!m) return unexpected(std::move(m).error());
  QualitySummary q;
  VD_TRY(read_into((*m)[0], "score", q.score, json::read_u8));
  VD_TRY(read_into((*m)[1], "label", q.label, json::read_string));
  auto notes = required((*m)[2], "notes");
  if (!notes) return unexpected(std::move(notes).error());
  // An empty array is fine and leaves no notes, but null or an object is an error and not an empty
  // list.
  if (!(*notes)->is_array()) return unexpected(json::invalid_type(**notes, "a sequence"));
  for (const Json& n : **notes) {
    auto s = json::read_string(n);
    if (!s) return unexpected(std::move(s).error());
    q.notes.push_back(std::move(*s));
  }
  return q;
}

// Only the kind and the message must be present; the seven members between them may be absent or
// null.
Result<HealthIssue, std::string> read_issue(const Json& v) {
  static constexpr std::array<std::string_view, 9> kNames = {"kind", "timeMs", "idx", "deltaMs", "spreadPoints",
                                                             "bid",  "ask",    "bucketStartMs", "message"};
  auto m = members(v, "HealthIssue", kNames);
  if (!m) return unexpected(std::move(m).error());
  HealthIssue i;
  VD_TRY(read_into((*m)[0], "kind", i.kind, json::read_string));
  VD_TRY(read_opt_f64((*m)[1], i.time_ms));
  // Follows the same absent-or-null rule as read_opt_f64, but goes through read_u64 so that the
  // index never becomes a double.
  if ((*m)[2] != nullptr && !(*m)[2]->is_null()) {
    auto idx = json::read_u64(*(*m)[2]);
    if (!idx) return unexpected(std::move(idx).error());
    i.idx = *idx;
  }
  VD_TRY(read_opt_f64((*m)[3], i.delta_ms));
  VD_TRY(read_opt_f64((*m)[4], i.spread_points));
  VD_TRY(read_opt_f64((*m)[5], i.bid));
  VD_TRY(read_opt_f64((*m)[6], i.ask));
  VD_TRY(read_opt_f64((*m)[7], i.bucket_start_ms));
  VD_TRY(read_into((*m)[8], "message", i.message, json::read_string));
  return i;
}

Result<ProjectHealthReport, std::string> read_report(const Json& v) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "sourceLabel",         "granularity",        "quality",           "tickCount",
      "barCount",            "firstMs",            "lastMs",            "tickOutOfOrderCount",
      "tickDuplicateCount",  "tickGapCount",       "invalidQuoteCount", "negativeSpreadCount",
      "largeSpreadCount",    "barOutOfOrderCount", "barDuplicateCount", "barGapCount",
      "issues"};
  auto m = members(v, "ProjectHealthReport", kNames);
  if (!m) return unexpected(std::move(m).error());
  const auto& f = *m;
  ProjectHealthReport r;
  VD_TRY(read_into(f[0], "sourceLabel", r.source_label, json::read_string));
  VD_TRY(read_into(f[1], "granularity", r.granularity, json::read_string));
  VD_TRY(read_into(f[2], "quality", r.quality, read_quality));
  VD_TRY(read_into(f[3], "tickCount", r.tick_count, json::read_u64));
  VD_TRY(read_into(f[4], "barCount", r.bar_count, json::read_u64));
  VD_TRY(read_opt_f64(f[5], r.first_ms));
  VD_TRY(read_opt_f64(f[6], r.last_ms));
  // The order must match names 7 to 15 of kNames. Two swapped entries would still compile and
  // would put counts in the wrong fields.
  std::uint64_t* counters[] = {&r.tick_out_of_order_count, &r.tick_duplicate_count, &r.tick_gap_count,
                               &r.invalid_quote_count,     &r.negative_spread_count, &r.large_spread_count,
                               &r.bar_out_of_order_count,  &r.bar_duplicate_count,  &r.bar_gap_count};
  // For i = 2 this reads f[9], "tickGapCount", into the third pointer, tick_gap_count.
  for (std::size_t i = 0; i < 9; ++i) VD_TRY(read_into(f[7 + i], kNames[7 + i], *counters[i], json::read_u64));
  auto issues = required(f[16], "issues");
  if (!issues) return unexpected(std::move(issues).error());
  if (!(*issues)->is_array()) return unexpected(json::invalid_type(**issues, "a sequence"));
  // One unreadable issue fails the whole report. The number of issues is not limited to
  // kMaxIssueLines here.
  for (const Json& i : **issues) {
    auto issue = read_issue(i);
    if (!issue) return unexpected(std::move(issue).error());
    r.issues.push_back(std::move(*issue));
  }
  return r;
}

}  // namespace

std::string health_report_to_json(const ProjectHealthReport& report) {
  return report_json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string cache_file_json(const CachedLocalDataHealth& c) {
  Ordered o = Ordered::object();
  o["version"] = c.version;
  o["tickbinPath"] = c.tickbin_path;
  o["granularity"] = c.granularity;
  o["fileSize"] = c.file_size;
  o["modifiedAtMs"] = c.modified_at_ms;
  o["generatedAtMs"] = c.generated_at_ms;
  o["report"] = report_json(c.report);
  // Texts that are not valid UTF-8 are written with replacement characters.
  return o.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A null report pointer gives "report": null. The file size and modification time are plain
// numbers in every status, so a reply without a report still describes the tick file.
std::string health_cache_status_json(std::string_view status, const ProjectHealthReport* report,
                                     std::optional<std::uint64_t> generated_at_ms, std::string_view cache_path,
                                     std::uint64_t file_size, std::uint64_t modified_at_ms) {
  Ordered o = Ordered::object();
  o["status"] = std::string(status);
  o["report"] = report ? report_json(*report) : Ordered(nullptr);
  o["generatedAtMs"] = generated_at_ms ? Ordered(*generated_at_ms) : Ordered(nullptr);
  o["cachePath"] = std::string(cache_path);
  o["fileSize"] = file_size;
  o["modifiedAtMs"] = modified_at_ms;
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ProjectHealthReport, std::string> read_health_report(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return unexpected(doc.error().display());
  return read_report(*doc);
}

// All seven members are required. Any version that fits 32 bits is accepted and returned, so
// comparing it with the expected one is left to the caller.
Result<CachedLocalDataHealth, std::string> read_cached_local_data_health(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return unexpected(doc.error().display());
  static constexpr std::array<std::string_view, 7> kNames = {"version",      "tickbinPath",   "granularity", "fileSize",
                                                             "modifiedAtMs", "generatedAtMs", "report"};
  auto m = members(*doc, "CachedLocalDataHealth", kNames);
  if (!m) return unexpected(std::move(m).error());
  CachedLocalDataHealth c;
  VD_TRY(read_into((*m)[0], "version", c.version, json::read_u32));
  VD_TRY(read_into((*m)[1], "tickbinPath", c.tickbin_path, json::read_string));
  VD_TRY(read_into((*m)[2], "granularity", c.granularity, json::read_string));
  VD_TRY(read_into((*m)[3], "fileSize", c.file_size, json::read_u64));
  VD_TRY(read_into((*m)[4], "modifiedAtMs", c.modified_at_ms, json::read_u64));
  VD_TRY(read_into((*m)[5], "generatedAtMs", c.generated_at_ms, json::read_u64));
  VD_TRY(read_into((*m)[6], "report", c.report, read_report));
  return c;
}

}  // namespace vd::health
