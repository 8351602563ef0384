// The indicator commands over an open replay session: `jvr_compute_indicator`
// (one request) and `jvr_compute_indicators` (a batch over one shared bar
// range), their argument readers and their replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/parallel_parts.hpp"
#include "common/result.hpp"
#include "replay/session_handle.hpp"
#include "indicators/indicator_request.hpp"

namespace vd::chart {

// A batch has no count limit of its own; what bounds it is memory: every
// request is computed over every bar of the range, so the product of the two
// (request-bars) is capped. 2^25 keeps the computed lines (up to three doubles
// per bar) under about 800 MB and admits all 24 kinds over a million bars.
inline constexpr std::size_t kMaxIndicatorRequestBars = std::size_t{1} << 25;

struct IndicatorBatchItem {
  std::uint64_t id = 0;
  indicators::IndicatorRequest request;
};

// The "request" argument: an object (other keys ignored) or an array of
// exactly nine values in the order kind, period, stdMult, fast, slow, signal,
// kPeriod, dPeriod, jPeriod; null means not given.
Result<indicators::IndicatorRequest, std::string> read_indicator_request(const nlohmann::json& value);
// The "requests" argument: an array of {id, request} or [id, request].
Result<std::vector<IndicatorBatchItem>, std::string> read_indicator_batch(const nlohmann::json& value);

// The result of one request: its kind, the bar count and the engine's lines
// (none when there were no bars).
struct IndicatorOutput {
  std::string_view kind;
  std::size_t length = 0;
  std::vector<indicators::IndicatorLine> lines;
};

IndicatorOutput run_indicator(std::span<const tickbin::Bar> bars, const indicators::IndicatorSpec& spec);

// {"kind":..,"length":..,"lines":[{"name":..,"values":[..]}]}: shortest
// round-trip numbers, null for a missing or non-finite value.
void write_indicator_output(std::string& out, const IndicatorOutput& output);
// About the length of that text, to reserve for it: a reply of 24 kinds over
// 100,000 bars runs to tens of megabytes.
std::size_t indicator_output_size_hint(const IndicatorOutput& output);

// The batch reply: [{"id":..,"output":{..}}, ...] in request order.
std::string indicators_batch_json(std::span<const std::pair<std::uint64_t, IndicatorOutput>> outputs);

// The command bodies. Errors, in checking order: the request's parameter text,
// the invalid-granularity text, the project-not-found text, and a range that
// is too large to aggregate without stored bars (kWindowTooLarge).
inline constexpr std::string_view kWindowTooLarge =
    "indicator bar range exceeds 5000000 ticks without stored bars; choose a shorter range";

Result<IndicatorOutput, std::string> compute_indicator_command(const replay::ReplayEngine& engine,
                                                               std::uint64_t project_id, std::string_view granularity,
                                                               std::optional<double> start_ms,
                                                               std::optional<double> end_ms,
                                                               const indicators::IndicatorRequest& request);

Result<std::vector<std::pair<std::uint64_t, IndicatorOutput>>, std::string> compute_indicators_command(
    const replay::ReplayEngine& engine, std::uint64_t project_id, std::string_view granularity,
    std::optional<double> start_ms, std::optional<double> end_ms, std::span<const IndicatorBatchItem> items,
    std::size_t max_request_bars = kMaxIndicatorRequestBars);

// The batch reply of compute_indicators_command's outputs
// (indicators_batch_json), each request computed on the thread that writes
// it, in the pieces it was written in; the same errors in the same order.
Result<std::vector<std::string>, std::string> compute_indicators_reply(const replay::ReplayEngine& engine,
                                                          std::uint64_t project_id, std::string_view granularity,
                                                          std::optional<double> start_ms,
                                                          std::optional<double> end_ms,
                                                          std::span<const IndicatorBatchItem> items,
                                                          std::size_t max_request_bars = kMaxIndicatorRequestBars);

// The same reply as its head and the parts that follow it, to be written in
// order on up to `threads` threads (common/parallel_parts.hpp); the parts
// hold the batch's bars and specs.
struct IndicatorBatchParts {
  std::string head;
  std::vector<TextPart> parts;
  unsigned threads = 1;
};
Result<IndicatorBatchParts, std::string> compute_indicators_parts(const replay::ReplayEngine& engine,
                                                                  std::uint64_t project_id,
                                                                  std::string_view granularity,
                                                                  std::optional<double> start_ms,
                                                                  std::optional<double> end_ms,
                                                                  std::span<const IndicatorBatchItem> items,
                                                                  std::size_t max_request_bars = kMaxIndicatorRequestBars);

// The error of a batch whose requests times bars pass `limit`.
std::string indicator_batch_too_large_text(std::size_t requests, std::size_t bars, std::size_t limit);

}  // namespace vd::chart
