/*
 * Reads indicator requests from JSON, computes them over the bars of a replay session and writes
 * the results as JSON text. A single request is checked, gets its bars and is computed at once. A
 * batch has all its requests checked first, then loads the bars once for all of them and tests the
 * total size. Its reply is built as an ordered list of text parts that several threads can write,
 * and the parts form one JSON array when put together in order.
 */
#include "chart/indicator_commands.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "bars/load_bars.hpp"
#include "common/float_text.hpp"
#include "common/json_strict.hpp"
#include "common/large_text.hpp"
#include "common/parallel_parts.hpp"
#include "replay/engine.hpp"

namespace vd::chart {
namespace {

using indicators::IndicatorRequest;
using indicators::IndicatorSpec;
using Json = nlohmann::json;

constexpr std::string_view kRequestType = "struct IndicatorRequest";
// Threads that write one batch at most.
constexpr unsigned kMaxBatchWriters = 6;
constexpr std::string_view kItemType = "struct IndicatorBatchRequest";

// The position in this list is the field index that read_request_field takes and also the place in
// the array form, so reordering it changes what both forms mean.
constexpr std::array<std::string_view, 9> kFieldOrder = {"kind", "period", "stdMult", "fast", "slow",
                                                         "signal", "kPeriod", "dPeriod", "jPeriod"};

// Field i of the request in declaration order (kind, period, stdMult, fast,
// slow, signal, kPeriod, dPeriod, jPeriod); null leaves it not given.
Status read_request_field(IndicatorRequest& r, std::size_t i, const Json& v) {
  // Kind is handled before the null test, so a null kind goes to read_string and is not passed
  // over as a field not given.
  if (i == 0) {
    auto kind = json::read_string(v);
    if (!kind) return unexpected(std::move(kind).error());
    r.kind = std::move(kind).value();
    return {};
  }
  if (v.is_null()) return {};
  if (i == 2) {
    auto mult = json::read_f64(v);
    if (!mult) return unexpected(std::move(mult).error());
    r.std_mult = *mult;
    return {};
  }
  // Index 0 has returned above, so the table is shifted by one: fast, at index 3, is counts[2].
  // The null slot stands for stdMult, which also returned above and so is never written through.
  std::optional<std::uint64_t>* counts[] = {&r.period, nullptr, &r.fast, &r.slow, &r.signal,
                                            &r.k_period, &r.d_period, &r.j_period};
  auto count = json::read_u64(v);
  if (!count) return unexpected(std::move(count).error());
  *counts[i - 1] = *count;
  return {};
}


// An item is an object with id and request or an array of the two in that order. Both forms only
// set the two pointers, and the values are then read by shared code, so a missing key is reported
// before a bad value, and a bad id before a bad request.
Result<IndicatorBatchItem, std::string> read_batch_item(const Json& v) {
  IndicatorBatchItem item;
  const Json* id = nullptr;
  const Json* request = nullptr;
  if (v.is_object()) {
    id = json::find_member(v, "id");
    if (id == nullptr) return unexpected(json::missing_field("id"));
    request = json::find_member(v, "request");
    if (request == nullptr) return unexpected(json::missing_field("request"));
  } else if (v.is_array()) {
    if (v.size() != 2) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kItemType) +
                        " with 2 elements");
    }
    id = &v[0];
    request = &v[1];
  } else {
    return unexpected(json::invalid_type(v, kItemType));
  }
  auto id_value = json::read_u64(*id);
  if (!id_value) return unexpected(std::move(id_value).error());
  item.id = *id_value;
  auto r = read_indicator_request(*request);
  if (!r) return unexpected(std::move(r).error());
  item.request = std::move(r).value();
  return item;
}

// The session's bars for the commands; an empty answer that stands for a
// range too large to aggregate is an error, not an empty indicator.
Result<std::vector<tickbin::Bar>, std::string> bars_of(const replay::ReplayEngine& engine, std::uint64_t project_id,
                                                       std::string_view granularity, std::optional<double> start_ms,
                                                       std::optional<double> end_ms) {
  bool over_cap = false;
  tickbin::BarQueryOptions options;
  // The loader reports through this pointer to a local, so the flag is looked at only after the
  // call returns, and a load error takes precedence over it.
  options.over_tick_cap = &over_cap;
  auto bars = wave_global::load_session_bars(engine, project_id, granularity, start_ms, end_ms, options);
  if (!bars) return unexpected(bars.error().display());
  if (over_cap) return unexpected(std::string(kWindowTooLarge));
  return std::move(bars).value();
}

}  // namespace

Result<IndicatorRequest, std::string> read_indicator_request(const Json& v) {
  IndicatorRequest r;
  if (v.is_object()) {
    // Looking for kind first makes its absence the reported error even when another field holds a
    // bad value. Other absent fields simply stay not given.
    const Json* kind = json::find_member(v, "kind");
    if (kind == nullptr) return unexpected(json::missing_field("kind"));
    for (std::size_t i = 0; i < kFieldOrder.size(); ++i) {
      if (const Json* field = json::find_member(v, kFieldOrder[i])) VD_TRY(read_request_field(r, i, *field));
    }
    return r;
  }
  if (v.is_array()) {
    // The array form has no optional tail: all nine places must be there, with null in those not
    // given.
    if (v.size() != kFieldOrder.size()) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kRequestType) +
                        " with 9 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) VD_TRY(read_request_field(r, i, v[i]));
    return r;
  }
  return unexpected(json::invalid_type(v, kRequestType));
}

Result<std::vector<IndicatorBatchItem>, std::string> read_indicator_batch(const Json& v) {
  if (!v.is_array()) return unexpected(json::invalid_type(v, "a sequence"));
  std::vector<IndicatorBatchItem> items;
  items.reserve(v.size());
  for (const Json& element : v) {
    // One bad item refuses the whole batch, and the error is that of the first bad item in order.
    auto item = read_batch_item(element);
    if (!item) return unexpected(std::move(item).error());
    items.push_back(std::move(item).value());
  }
  return items;
}

IndicatorOutput run_indicator(std::span<const tickbin::Bar> bars, const IndicatorSpec& spec) {
  IndicatorOutput out{indicators::kind_text(spec.kind), bars.size(), {}};
  // Without bars the answer keeps its kind, with length 0 and no lines, and compute_indicator is
  // not called.
  if (bars.empty()) return out;
  out.lines = indicators::compute_indicator(bars, spec).lines;
  return out;
}

// An estimate for reserving memory and choosing threads, not a limit. Two lines of 1000 values
// give 128 + 128 + 48000 = 48256 bytes.
std::size_t indicator_output_size_hint(const IndicatorOutput& o) {
  std::size_t values = 0;
  for (const auto& line : o.lines) values += line.values.size();
  // A value is at most a sign, 17 digits, a point and an exponent, mostly far less.
  return 128 + o.lines.size() * 64 + values * 24;
}

// Kind and line names are written as they stand, without escaping, so they must hold no quote,
// backslash or control character.
void write_indicator_output(std::string& out, const IndicatorOutput& o) {
  out += "{\"kind\":\"";
  out += o.kind;
  out += "\",\"length\":";
  out += std::to_string(o.length);
  out += ",\"lines\":[";
  for (std::size_t i = 0; i < o.lines.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":\"";
    out += o.lines[i].name;
    out += "\",\"values\":[";
    // The numbers go through a small buffer: one append per few thousand
    // of them instead of one each.
    const auto& values = o.lines[i].values;
    char buf[16 * 1024];
    char* p = buf;
    for (std::size_t k = 0; k < values.size(); ++k) {
      // The check comes before writing and asks for room for a comma and the longest number,
      // because write_json_number gets no end pointer to stop at.
      if (static_cast<std::size_t>(buf + sizeof buf - p) < kMaxJsonNumberChars + 1) {
        out.append(buf, p);
        p = buf;
      }
      if (k > 0) *p++ = ',';
      p = write_json_number(p, values[k]);  // non-finite: null
    }
    // Writes out what is left in the buffer. For a line without values this is nothing, and the
    // list becomes [].
    out.append(buf, p);
    out += "]}";
  }
  out += "]}";
}

std::string indicator_batch_too_large_text(std::size_t requests, std::size_t bars, std::size_t limit) {
  return "indicator batch too large for memory: " + std::to_string(requests) + " requests over " +
         std::to_string(bars) + " bars; at most " + std::to_string(limit) + " request-bars";
}

namespace {

// Item i of the batch reply: {"id":..,"output":{..}}, after a comma but for the first.
void write_batch_item(std::string& out, std::size_t i, std::uint64_t id, const IndicatorOutput& output) {
  if (i > 0) out += ',';
  out += "{\"id\":" + std::to_string(id) + ",\"output\":";
  write_indicator_output(out, output);
  out += '}';
}

// [item, ...] as parts: a chart's batch over 100,000 bars is about 70 MB of
// text, so large batches write their items on a few threads at once, in
// request order.
IndicatorBatchParts batch_parts(std::vector<TextPart> parts, std::size_t bytes) {
  // The closing bracket is a part of its own, so a batch without items still gives [] and no item
  // needs to know that it is the last.
  parts.push_back({1, [](std::string& out) { out += ']'; }});
  // The byte total is an estimate too; it only decides how many threads write, at most
  // kMaxBatchWriters, and not what they write.
  return {"[", std::move(parts), writer_threads(bytes, kMaxBatchWriters)};
}

// The parts are written before this returns, so they may refer to data that the caller holds.
std::vector<std::string> batch_pieces(std::vector<TextPart> parts, std::size_t bytes) {
  IndicatorBatchParts batch = batch_parts(std::move(parts), bytes);
  return write_parts(std::move(batch.head), batch.parts, batch.threads);
}

}  // namespace

std::string indicators_batch_json(std::span<const std::pair<std::uint64_t, IndicatorOutput>> outputs) {
  std::vector<TextPart> parts;
  // One place more than the outputs, for the closing bracket.
  parts.reserve(outputs.size() + 1);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& [id, output] = outputs[i];
    // The part refers to the output without copying it, which holds only because batch_pieces
    // writes everything before this function returns. The text around an output takes at most 38
    // bytes, with 20 of them for the longest id, so the 48 covers it.
    parts.push_back({48 + indicator_output_size_hint(output),
                     [i, id = id, &output = output](std::string& out) { write_batch_item(out, i, id, output); }});
    bytes += parts.back().bytes_hint;
  }
  return joined(batch_pieces(std::move(parts), bytes));
}

Result<IndicatorOutput, std::string> compute_indicator_command(const replay::ReplayEngine& engine,
                                                               std::uint64_t project_id, std::string_view granularity,
                                                               std::optional<double> start_ms,
                                                               std::optional<double> end_ms,
                                                               const IndicatorRequest& request) {
  // The request is checked before any bars are loaded, so a bad one costs no load and its error
  // comes first.
  auto spec = indicators::indicator_spec_from_request(request);
  if (!spec) return unexpected(std::move(spec).error());
  auto bars = bars_of(engine, project_id, granularity, start_ms, end_ms);
  if (!bars) return unexpected(std::move(bars).error());
  return run_indicator(*bars, *spec);
}

namespace {

// A batch's specs and bars, after its checks in their order.
struct BatchInput {
  // specs[i] belongs to item i of the batch; the writers rely on this shared index.
  std::vector<IndicatorSpec> specs;
  std::vector<tickbin::Bar> bars;
};

Result<BatchInput, std::string> batch_input(const replay::ReplayEngine& engine, std::uint64_t project_id,
                                            std::string_view granularity, std::optional<double> start_ms,
                                            std::optional<double> end_ms, std::span<const IndicatorBatchItem> items,
                                            std::size_t max_request_bars) {
  BatchInput in;
  in.specs.reserve(items.size());
  // Every request is turned into a spec before the bars are loaded, so one bad request stops the
  // batch at little cost.
  for (const IndicatorBatchItem& item : items) {
    auto spec = indicators::indicator_spec_from_request(item.request);
    if (!spec) return unexpected(std::move(spec).error());
    in.specs.push_back(*spec);
  }
  // The bars are loaded even for an empty batch, so a load error is still reported then.
  auto bars = bars_of(engine, project_id, granularity, start_ms, end_ms);
  if (!bars) return unexpected(std::move(bars).error());
  // Dividing the limit avoids a product that could overflow, and the test for empty items keeps
  // the divisor from being zero. With a limit of 1000 and 3 requests, 333 bars pass (999
  // request-bars) and 334 are refused (1002).
  if (!items.empty() && bars->size() > max_request_bars / items.size()) {
    return unexpected(indicator_batch_too_large_text(items.size(), bars->size(), max_request_bars));
  }
  in.bars = std::move(bars).value();
  return in;
}

}  // namespace

Result<std::vector<std::pair<std::uint64_t, IndicatorOutput>>, std::string> compute_indicators_command(
    const replay::ReplayEngine& engine, std::uint64_t project_id, std::string_view granularity,
    std::optional<double> start_ms, std::optional<double> end_ms, std::span<const IndicatorBatchItem> items,
    std::size_t max_request_bars) {
  auto in = batch_input(engine, project_id, granularity, start_ms, end_ms, items, max_request_bars);
  if (!in) return unexpected(std::move(in).error());
  std::vector<std::pair<std::uint64_t, IndicatorOutput>> out;
  out.reserve(items.size());
  // Everything is computed here on the calling thread, so all outputs are in memory together, in
  // request order and each beside its id. Repeated ids are kept as separate entries.
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(items[i].id, run_indicator(in->bars, in->specs[i]));
  return out;
}

Result<IndicatorBatchParts, std::string> compute_indicators_parts(const replay::ReplayEngine& engine,
                                                                  std::uint64_t project_id,
                                                                  std::string_view granularity,
                                                                  std::optional<double> start_ms,
                                                                  std::optional<double> end_ms,
                                                                  std::span<const IndicatorBatchItem> items,
                                                                  std::size_t max_request_bars) {
  auto in = batch_input(engine, project_id, granularity, start_ms, end_ms, items, max_request_bars);
  if (!in) return unexpected(std::move(in).error());
  // Each item is computed where it is written: the lines of one kind are
  // written while the threads compute others, and each is freed once written.
  // The parts share the input, which lives as long as the last of them.
  const auto input = std::make_shared<const BatchInput>(std::move(in).value());
  std::vector<TextPart> parts;
  parts.reserve(items.size() + 1);
  std::size_t bytes = 0;
  // Each part copies its index, its id and the shared pointer but nothing that refers to `items`,
  // so the parts can be written after the request list is gone.
  for (std::size_t i = 0; i < items.size(); ++i) {
    // At least one line of numbers; the item grows to its own size once computed.
    parts.push_back({48 + 24 * input->bars.size(), [i, id = items[i].id, input](std::string& out) {
                       // This runs on whichever thread writes the part. The input is const, so
                       // several parts can read the same bars at once without a lock.
                       const IndicatorOutput output = run_indicator(input->bars, input->specs[i]);
                       // Now the number of lines is known. Three lines over 1000 bars were
                       // announced as 48 + 24000 = 24048 bytes, but the estimate here is 48 +
                       // 72320 = 72368.
                       const std::size_t hint = 48 + indicator_output_size_hint(output);
                       // More room is asked for only when the free capacity falls short. Taking
                       // the larger of the estimate and the present size makes the request grow
                       // with the text, so a string that already holds much is not extended in
                       // small steps.
                       if (out.capacity() - out.size() < hint) reserve_large_text(out, std::max(hint, out.size()));
                       write_batch_item(out, i, id, output);
                     }});
    // The total counts a single line of numbers for each item, so for indicators with several
    // lines it stays below the size written.
    bytes += parts.back().bytes_hint;
  }
  return batch_parts(std::move(parts), bytes);
}

// Gives the same reply as finished pieces of text, in order, for a caller that does not stream.
// The indicators are computed inside write_parts, so an error can come only from the checks before
// it.
Result<std::vector<std::string>, std::string> compute_indicators_reply(const replay::ReplayEngine& engine,
                                                          std::uint64_t project_id, std::string_view granularity,
                                                          std::optional<double> start_ms,
                                                          std::optional<double> end_ms,
                                                          std::span<const IndicatorBatchItem> items,
                                                          std::size_t max_request_bars) {
  auto batch = compute_indicators_parts(engine, project_id, granularity, start_ms, end_ms, items, max_request_bars);
  if (!batch) return unexpected(std::move(batch).error());
  // Only the head is moved out; the parts stay in `batch`, which lives until the writing is done.
  return write_parts(std::move(batch->head), batch->parts, batch->threads);
}

}  // namespace vd::chart
