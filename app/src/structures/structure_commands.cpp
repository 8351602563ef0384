/*
 * Connects the structure analyses to the command dispatcher. The readers turn JSON arguments into
 * settings, batch requests and earlier chanlun results; each command passes the typed values to
 * its analysis, and a writer turns the result into the JSON text of the reply. One function
 * registers the readers under type names and attaches the commands, stopping at the first
 * registration that fails. The readers share one pattern: a key list in declaration order, fields
 * split by that list, then each field taken by its position, so list and position numbers must
 * change together.
 */
#include "structures/structure_commands.hpp"

#include <cmath>
#include <optional>

#include "bars/page_bars.hpp"
#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "structure_core/batch.hpp"
#include "structure_core/harmonic.hpp"
#include "structure_core/smc.hpp"
#include "structure_core/supply_demand.hpp"
#include "structures/structure_json.hpp"

namespace vd::structures {
namespace {

using json::Json;
using structure::BarDto;

// The records these commands read, as an object whose other keys are ignored
// or as an array of exactly their fields in declaration order. The settings
// read every field as optional (absent or null keeps the analysis default);
// the output records handed back from an earlier reply need every field.
constexpr json::RecordForm kRecordForm{.ignore_unknown = true, .long_names_length = true};

// A count read into a u64 field by the signed reader's rule, except that an
// integer past i64 is refused as being of the wrong type.
Result<std::uint64_t, std::string> read_count(const Json& v) {
  // The largest value accepted is 9223372036854775807. One more fails this test and, being
  // unsigned, the next one too, so it ends in the error below.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return v.get<std::uint64_t>();
  }
  // is_number_integer also holds for unsigned values, hence the second condition; without it an
  // integer too large for i64 would be accepted here. Negative values pass and wrap modulo 2^64:
  // -1 becomes 18446744073709551615.
  if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  // Reached by integers past i64 and by everything that is not an integer: fractions, strings,
  // booleans, null. The message names i64 although the result is unsigned.
  return unexpected(json::invalid_type(v, "i64"));
}

// Mode and zone side are taken as any string; no list of permitted values is checked here.
// maxZones is read as a floating-point number although it is a count, so rounding or limiting it
// is not this reader's work.
Result<structure::SupplyDemandSettings, std::string> read_supply_demand_settings(const Json& v) {
  static constexpr std::string_view kKeys[] = {"mode", "zoneSide", "showRetests", "highQualityOnly", "minScore",
                                               "maxZones"};
  // Leaves the function with the error if the value does not have the form of the record. On
  // success `f` holds the fields in the order of kKeys, whichever form they came in.
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, "struct SupplyDemandSettings", kKeys, kRecordForm));
  json::FieldReader r(std::move(f), kKeys);
  structure::SupplyDemandSettings s;
  r.optional(0, s.mode, json::read_string);
  r.optional(1, s.zone_side, json::read_string);
  r.optional(2, s.show_retests, json::read_bool);
  r.optional(3, s.high_quality_only, json::read_bool);
  r.optional(4, s.min_score, json::read_f64);
  r.optional(5, s.max_zones, json::read_f64);
  // The calls to `optional` return nothing that is looked at here, so an error in a field comes
  // out through finish, which gives either the settings or that error.
  return r.finish(std::move(s));
}

// The seven numbers come first and the two flags last, at positions 7 and 8. In the array form the
// caller has to keep this order too, so a new setting changes what callers of that form must send.
Result<structure::SmcSettings, std::string> read_smc_settings(const Json& v) {
  static constexpr std::string_view kKeys[] = {"swingLeft",      "swingRight", "maxEvents",     "maxZones",  "maxFvgZones",
                                               "maxOrderBlocks", "maxAgeBars", "showMitigated", "showBroken"};
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, "struct SmcSettings", kKeys, kRecordForm));
  json::FieldReader r(std::move(f), kKeys);
  structure::SmcSettings s;
  r.optional(0, s.swing_left, json::read_f64);
  r.optional(1, s.swing_right, json::read_f64);
  r.optional(2, s.max_events, json::read_f64);
  r.optional(3, s.max_zones, json::read_f64);
  r.optional(4, s.max_fvg_zones, json::read_f64);
  r.optional(5, s.max_order_blocks, json::read_f64);
  r.optional(6, s.max_age_bars, json::read_f64);
  r.optional(7, s.show_mitigated, json::read_bool);
  r.optional(8, s.show_broken, json::read_bool);
  return r.finish(std::move(s));
}

// Shares several key names with the SMC settings but not their positions: maxAgeBars is 2 here and
// 6 there. Lines copied from one reader to the other need their numbers checked.
Result<structure::HarmonicSettings, std::string> read_harmonic_settings(const Json& v) {
  static constexpr std::string_view kKeys[] = {"swingLeft",   "swingRight", "maxAgeBars",
                                               "maxPatterns", "minScore",   "includeForming"};
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, "struct HarmonicSettings", kKeys, kRecordForm));
  json::FieldReader r(std::move(f), kKeys);
  structure::HarmonicSettings s;
  r.optional(0, s.swing_left, json::read_f64);
  r.optional(1, s.swing_right, json::read_f64);
  r.optional(2, s.max_age_bars, json::read_f64);
  r.optional(3, s.max_patterns, json::read_f64);
  r.optional(4, s.min_score, json::read_f64);
  r.optional(5, s.include_forming, json::read_bool);
  return r.finish(std::move(s));
}

// All ten settings are optional numbers, so a loop over field pointers replaces the single calls
// used in the other readers.
Result<structure::ChanlunSettings, std::string> read_chanlun_settings(const Json& v) {
  static constexpr std::string_view kKeys[] = {"fractalLeft", "fractalRight", "minStrokeBars", "minStrokeAtrMultiple",
                                               "maxFractals", "maxStrokes",   "maxCenters",    "maxSegments",
                                               "maxTrends",   "maxSignals"};
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, "struct ChanlunSettings", kKeys, kRecordForm));
  json::FieldReader r(std::move(f), kKeys);
  structure::ChanlunSettings s;
  // Has to list the fields in the order of kKeys: entry 3 pairs minStrokeAtrMultiple with
  // min_stroke_atr_multiple. All entries have the same type, so the compiler would not notice two
  // that were swapped.
  std::optional<double>* const fields[] = {&s.fractal_left, &s.fractal_right, &s.min_stroke_bars,
                                           &s.min_stroke_atr_multiple, &s.max_fractals, &s.max_strokes,
                                           &s.max_centers, &s.max_segments, &s.max_trends, &s.max_signals};
  for (std::size_t i = 0; i < std::size(fields); ++i) r.optional(i, *fields[i], json::read_f64);
  return r.finish(std::move(s));
}

// One output record read by `read_fields(reader, record)`, which reads every
// field with `required`.
template <class T, class ReadFields>
Result<T, std::string> read_output_record(const Json& v, std::string_view record, json::Keys keys,
                                          ReadFields read_fields) {
  // `record` is the type name given to the field splitter. The keys are passed on as they are; the
  // callers hand in static arrays, which outlive the reader.
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, record, keys, kRecordForm));
  json::FieldReader r(std::move(f), keys);
  // Starts with default values and is filled field by field. It leaves this function only through
  // finish, so a record with a failed field is not handed on half filled.
  T x;
  read_fields(r, x);
  return r.finish(std::move(x));
}

// The list under `key`, each item read by `read_item`.
template <class T, class ReadItem>
Result<void, std::string> read_items(const Json& root, std::string_view key, std::vector<T>& out, ReadItem read_item) {
  // A missing key and a value that is not an array, null included, are separate errors. An empty
  // array is valid and leaves `out` as it was.
  const Json* list = json::find_member(root, key);
  if (list == nullptr) return unexpected(json::missing_field(key));
  if (!list->is_array()) return unexpected(json::invalid_type(*list, "a sequence"));
  // Items are appended in input order, and the first bad one ends the reading. Those before it
  // stay in `out`, which does no harm to the caller here because it drops the whole output on
  // error.
  for (const Json& item : *list) {
    VD_ASSIGN_OR_RETURN(T x, read_item(item));
    out.push_back(std::move(x));
  }
  return {};
}

// The key list has to match what the chanlun writer puts into a reply, since these records come
// back from there. A field renamed on one side only would make every returned fractal fail as
// incomplete.
Result<structure::ChanlunFractal, std::string> read_fractal(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id", "index", "kind", "timeMs", "price", "high", "low"};
  return read_output_record<structure::ChanlunFractal>(
      v, "struct ChanlunFractalDto", kKeys, [](json::FieldReader& r, structure::ChanlunFractal& f) {
        r.required(0, f.id, json::read_string);
        // Index goes through read_count, while the time is read as a floating-point number like
        // the prices.
        r.required(1, f.index, read_count);
        r.required(2, f.kind, json::read_string);
        r.required(3, f.time_ms, json::read_f64);
        r.required(4, f.price, json::read_f64);
        r.required(5, f.high, json::read_f64);
        r.required(6, f.low, json::read_f64);
      });
}

// Strokes refer to their two fractals by id. That those ids occur in the fractal list is not
// checked here.
Result<structure::ChanlunStroke, std::string> read_stroke(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id",         "direction", "startFractalId", "endFractalId", "startIndex",
                                               "endIndex",   "startMs",   "endMs",          "startPrice",   "endPrice",
                                               "high",       "low",       "score",          "label"};
  return read_output_record<structure::ChanlunStroke>(
      v, "struct ChanlunStrokeDto", kKeys, [](json::FieldReader& r, structure::ChanlunStroke& s) {
        r.required(0, s.id, json::read_string);
        r.required(1, s.direction, json::read_string);
        r.required(2, s.start_fractal_id, json::read_string);
        r.required(3, s.end_fractal_id, json::read_string);
        // Positions 4 and 5 are the indexes and 6 and 7 the times; segments have these two pairs
        // the other way round. In the object form names decide, but in the array form a mix-up
        // would go unnoticed for whole numbers.
        r.required(4, s.start_index, read_count);
        r.required(5, s.end_index, read_count);
        r.required(6, s.start_ms, json::read_f64);
        r.required(7, s.end_ms, json::read_f64);
        r.required(8, s.start_price, json::read_f64);
        r.required(9, s.end_price, json::read_f64);
        r.required(10, s.high, json::read_f64);
        r.required(11, s.low, json::read_f64);
        r.required(12, s.score, read_count);
        r.required(13, s.label, json::read_string);
      });
}

// A center has times but no bar indexes, and its price range is called top and bottom where
// strokes and segments have high and low.
Result<structure::ChanlunCenter, std::string> read_center(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id",     "startMs",   "endMs", "top",  "bottom",
                                               "status", "strokeIds", "score", "label"};
  return read_output_record<structure::ChanlunCenter>(
      v, "struct ChanlunCenterDto", kKeys, [](json::FieldReader& r, structure::ChanlunCenter& z) {
        r.required(0, z.id, json::read_string);
        r.required(1, z.start_ms, json::read_f64);
        r.required(2, z.end_ms, json::read_f64);
        r.required(3, z.top, json::read_f64);
        r.required(4, z.bottom, json::read_f64);
        r.required(5, z.status, json::read_string);
        // The strokes that form the center are carried as a list of ids, in the order received.
        r.required(6, z.stroke_ids, json::read_string_list);
        r.required(7, z.score, read_count);
        r.required(8, z.label, json::read_string);
      });
}

// Times stand at 2 and 3, ahead of the indexes at 4 and 5, the reverse of a stroke. A segment
// links downwards twice, to strokes and to centers, and both lists are required.
Result<structure::ChanlunSegment, std::string> read_segment(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id",         "direction", "startMs",  "endMs",     "startIndex",
                                               "endIndex",   "startPrice", "endPrice", "high",      "low",
                                               "strokeIds",  "centerIds", "score",    "label"};
  return read_output_record<structure::ChanlunSegment>(
      v, "struct ChanlunSegmentDto", kKeys, [](json::FieldReader& r, structure::ChanlunSegment& s) {
        r.required(0, s.id, json::read_string);
        r.required(1, s.direction, json::read_string);
        r.required(2, s.start_ms, json::read_f64);
        r.required(3, s.end_ms, json::read_f64);
        r.required(4, s.start_index, read_count);
        r.required(5, s.end_index, read_count);
        r.required(6, s.start_price, json::read_f64);
        r.required(7, s.end_price, json::read_f64);
        r.required(8, s.high, json::read_f64);
        r.required(9, s.low, json::read_f64);
        r.required(10, s.stroke_ids, json::read_string_list);
        r.required(11, s.center_ids, json::read_string_list);
        r.required(12, s.score, read_count);
        r.required(13, s.label, json::read_string);
      });
}

// The top level of the id links: a trend names its segments and centers, and a segment names its
// strokes and centers. The reader takes the ids as plain strings without following them.
Result<structure::ChanlunTrend, std::string> read_trend(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id",  "kind",   "direction",  "startMs",   "endMs", "top",
                                               "bottom", "segmentIds", "centerIds", "score", "label"};
  return read_output_record<structure::ChanlunTrend>(
      v, "struct ChanlunTrendDto", kKeys, [](json::FieldReader& r, structure::ChanlunTrend& t) {
        r.required(0, t.id, json::read_string);
        r.required(1, t.kind, json::read_string);
        r.required(2, t.direction, json::read_string);
        r.required(3, t.start_ms, json::read_f64);
        r.required(4, t.end_ms, json::read_f64);
        r.required(5, t.top, json::read_f64);
        r.required(6, t.bottom, json::read_f64);
        r.required(7, t.segment_ids, json::read_string_list);
        r.required(8, t.center_ids, json::read_string_list);
        r.required(9, t.score, read_count);
        r.required(10, t.label, json::read_string);
      });
}

// With thirteen fields, a signal needs all of them even when some say nothing: one without related
// trends must still carry the trendIds key, or it is refused.
Result<structure::ChanlunTradeSignal, std::string> read_signal(const Json& v) {
  static constexpr std::string_view kKeys[] = {"id",    "kind",   "side",      "timeMs",    "index",
                                               "price", "invalidationPrice", "score", "label", "reason",
                                               "strokeIds", "centerIds", "trendIds"};
  return read_output_record<structure::ChanlunTradeSignal>(
      v, "struct ChanlunTradeSignalDto", kKeys, [](json::FieldReader& r, structure::ChanlunTradeSignal& s) {
        r.required(0, s.id, json::read_string);
        r.required(1, s.kind, json::read_string);
        r.required(2, s.side, json::read_string);
        r.required(3, s.time_ms, json::read_f64);
        r.required(4, s.index, read_count);
        r.required(5, s.price, json::read_f64);
        // Required like the price itself, so a signal cannot be sent back without a level at which
        // it stops being valid.
        r.required(6, s.invalidation_price, json::read_f64);
        r.required(7, s.score, read_count);
        r.required(8, s.label, json::read_string);
        r.required(9, s.reason, json::read_string);
        r.required(10, s.stroke_ids, json::read_string_list);
        r.required(11, s.center_ids, json::read_string_list);
        r.required(12, s.trend_ids, json::read_string_list);
      });
}

// Collects the six lists of a chanlun result. Only these keys are looked up, so other members of
// the object are ignored.
Result<structure::ChanlunOutputDto, std::string> read_chanlun_output(const Json& v) {
  // Unlike the records inside it, the output as a whole is accepted only as an object. An array is
  // refused here, before any list is looked at.
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct ChanlunOutputDto"));
  structure::ChanlunOutputDto o;
  // The lists are read in a fixed order and the first failure is returned. If both strokes and
  // trends are faulty, the error reported is the one about strokes.
  VD_TRY(read_items(v, "fractals", o.fractals, read_fractal));
  VD_TRY(read_items(v, "strokes", o.strokes, read_stroke));
  VD_TRY(read_items(v, "centers", o.centers, read_center));
  VD_TRY(read_items(v, "segments", o.segments, read_segment));
  VD_TRY(read_items(v, "trends", o.trends, read_trend));
  VD_TRY(read_items(v, "signals", o.signals, read_signal));
  return o;
}

// The four flags are required; the settings after them may be absent or null.
Result<structure::StructureBatchRequest, std::string> read_batch_request(const Json& v) {
  // The flags have to stay in front of the settings, because the shortest array form ends after
  // the fourth element.
  static constexpr std::string_view kKeys[] = {"supplyDemand",         "smc",         "harmonic",         "chanlun",
                                               "supplyDemandSettings", "smcSettings", "harmonicSettings", "chanlunSettings"};
  // Has its own form instead of kRecordForm: with least_elements at 4, [true, false, false, false]
  // is a complete request that asks for supply and demand alone and leaves all settings at their
  // defaults.
  VD_ASSIGN_OR_RETURN(auto f, json::record_fields(v, "struct StructureBatchRequest", kKeys,
                                                   {.ignore_unknown = true, .least_elements = 4, .long_names_length = true}));
  json::FieldReader r(std::move(f), kKeys);
  structure::StructureBatchRequest b;
  r.required(0, b.supply_demand, json::read_bool);
  r.required(1, b.smc, json::read_bool);
  r.required(2, b.harmonic, json::read_bool);
  r.required(3, b.chanlun, json::read_bool);
  // Settings are read whatever the flags say, so smcSettings of a wrong type makes the request
  // fail even if smc is false. The readers are the ones used for the single commands, which keeps
  // both ways of asking alike.
  r.or_default(4, b.supply_demand_settings, &read_supply_demand_settings);
  r.or_default(5, b.smc_settings, &read_smc_settings);
  r.or_default(6, b.harmonic_settings, &read_harmonic_settings);
  r.or_default(7, b.chanlun_settings, &read_chanlun_settings);
  return r.finish(std::move(b));
}

// Takes the bars as a span, so the vector held by the arguments is viewed and not copied. The
// writer puts its JSON text into `out`, which becomes the reply as it stands.
std::string run_supply_demand(std::span<const BarDto> bars, std::string_view label,
                              const structure::SupplyDemandSettings& s) {
  std::string out;
  write_supply_demand_zones(out, structure::supply_demand::analyze(bars, label, s));
  return out;
}

}  // namespace

// Every step is wrapped in VD_TRY, so the first failure ends the function with that error.
// Registrations made before it are not taken back here, and the commands after it are not
// attached.
Status attach_structure_commands(dispatch::Dispatcher& d) {
  // The name is the key under which the dispatcher finds the reader, and the reader decides the
  // C++ type. A command must ask for that same type with args.get: std::vector<BarDto> for this
  // one.
  VD_TRY(d.define_type("[BarDto]", &bars::read_bars));
  VD_TRY(d.define_type("SupplyDemandSettings", &read_supply_demand_settings));
  VD_TRY(d.define_type("SmcSettings", &read_smc_settings));
  VD_TRY(d.define_type("HarmonicSettings", &read_harmonic_settings));

  // The dispatcher's states are left unnamed in all these commands, so each reply depends on its
  // arguments alone and the same call can be repeated.
  VD_TRY(d.attach("jvr_compute_supply_demand_zones", [](const dispatch::Args& args, const dispatch::States&) {
    return dispatch::Reply::json(run_supply_demand(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                   args.get<structure::SupplyDemandSettings>("settings")));
  }));
  // The argument names in the strings are part of the command's interface. Renaming "bars",
  // "granularity" or "settings" here would break callers without any compile error.
  VD_TRY(d.attach("jvr_compute_smc_structures", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_smc_output(out, structure::smc::analyze(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                  args.get<structure::SmcSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  VD_TRY(d.attach("jvr_compute_harmonic_patterns", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_harmonic_output(out, structure::harmonic::analyze(args.get<std::vector<BarDto>>("bars"),
                                                            args.str("granularity"),
                                                            args.get<structure::HarmonicSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  // These three types are used only by the commands further down, so they are defined ahead of
  // those and not with the first group.
  VD_TRY(d.define_type("ChanlunSettings", &read_chanlun_settings));
  VD_TRY(d.define_type("ChanlunOutputDto", &read_chanlun_output));
  VD_TRY(d.define_type("StructureBatchRequest", &read_batch_request));
  // This reply is the source of the records that the linkage command takes back, so what
  // write_chanlun_output writes and what read_chanlun_output requires must change together.
  VD_TRY(d.attach("jvr_compute_chanlun_structures", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_chanlun_output(out, structure::chanlun::analyze(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                          args.get<structure::ChanlunSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  // Works without bars: it compares two finished chanlun results, each with its own granularity.
  VD_TRY(d.attach("jvr_compute_chanlun_level_linkage", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    // Both outputs have one type, and so do both granularities, so a swapped pair would compile.
    // The order has to stay primary before secondary in both pairs.
    write_chanlun_linkage(out, structure::chanlun_level_linkage(args.get<structure::ChanlunOutputDto>("primary"),
                                                                args.get<structure::ChanlunOutputDto>("secondary"),
                                                                args.str("primaryGranularity"),
                                                                args.str("secondaryGranularity")));
    return dispatch::Reply::json(std::move(out));
  }));
  // Runs the analyses over one set of bars in a single call, so the caller sends the bars once
  // instead of once for each command. The request's flags choose which of the four are wanted.
  VD_TRY(d.attach("jvr_compute_structures_batch", [](const dispatch::Args& args, const dispatch::States&) {
    const auto& bars = args.get<std::vector<BarDto>>("bars");
    std::string out;
    write_structure_batch(out, structure::analyze_structures_batch(bars, args.str("granularity"),
                                                                   args.get<structure::StructureBatchRequest>("request")));
    return dispatch::Reply::json(std::move(out));
  }));
  // Reached only when every type and command above has been registered; the empty value stands for
  // success.
  return {};
}

}  // namespace vd::structures
