// The Chan commands: single-frame (`jvr_compute_chan_v1`, `jvr_compute_chan_v2`
// and its second name `jvr_compute_chan_v2_dev`) and multi-timeframe (the same
// names ending in `_mtf`). Pure computation over the bars the page sends;
// they read no session and keep nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chan/chan_input.hpp"
#include "chan_core/mtf.hpp"
#include "chan_core/types.hpp"
#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::chan {

inline constexpr std::uint64_t kDefaultMinBiCombinedSpan = 5;

// The decoded `request` of the single-frame commands.
struct ChanAnalyzeRequest {
  std::vector<ChanInputBar> bars;
  std::string timeframe;
  std::optional<std::uint64_t> min_bi_combined_span;  // settings.minBiCombinedSpan
};

// The request from a command payload `{"<key>": request}` as the dispatcher
// reads it: the JSON tree, with every error text of the argument readers.
Result<ChanAnalyzeRequest, std::string> read_chan_request_payload(std::string_view payload, std::string_view key);
// The same, read straight from the text for the plain form the page sends
// (a request of 100,000 bars is 14 MB); none for any other form and for every
// error, which the usual reader then answers. Whatever it answers equals the
// usual reader's record.
std::optional<ChanAnalyzeRequest> read_chan_request_payload_quick(std::string_view payload, std::string_view key);

// How the quick reader reads a large bars array: from `parallel_from_bytes`
// of text on, in parts of about `part_bytes` (smaller when that leaves a
// thread fewer than two parts) on `threads` threads (0: as many as suit the
// text's size). Any cut gives the same record; the defaults
// suit the page's requests, and tests cut small texts into many parts.
struct ChanBarsReading {
  std::size_t parallel_from_bytes = std::size_t{1} << 20;
  std::size_t part_bytes = std::size_t{256} << 10;
  unsigned threads = 0;
};
std::optional<ChanAnalyzeRequest> read_chan_request_payload_quick(std::string_view payload, std::string_view key,
                                                                  const ChanBarsReading& how);

// The checks in their order (timeframe, bar count, bar times, then the
// engine's), then the analysis: the answer's JSON text or the error record.
Result<std::string, ChanCommandError> compute_chan(const ChanAnalyzeRequest& request,
                                                   chan_core::ChanGeneration generation);

// The decoded `request` of the multi-timeframe commands.
struct ChanMtfAnalyzeRequest {
  std::vector<ChanInputBar> bars;
  chan_core::TimeframeSpec base_timeframe;
  std::vector<chan_core::TimeframeSpec> higher_timeframes;  // empty when absent
  std::optional<std::uint64_t> min_bi_combined_span;
};

// The bar count and times, then the run (timeframes, bars, span): the
// answer's JSON text or the error record.
Result<std::string, ChanCommandError> compute_chan_mtf(const ChanMtfAnalyzeRequest& request,
                                                       chan_core::ChanGeneration generation);

Status attach_chan_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::chan
