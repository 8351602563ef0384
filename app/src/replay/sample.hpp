// The built-in sample: a short EURUSD history carried inside the program as
// CSV bars and turned into a tick file of synthetic ticks (240 per bar) in
// the application data folder the first time it is asked for. The file is
// built under a temporary name and renamed into place, so an interrupted
// generation never leaves a file that later calls would take as finished.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tick_bin/types.hpp"

namespace vd::replay {

extern const std::string_view kSampleCsv;
inline constexpr std::string_view kSampleFileName = "sample-oanda-eurusd-240-v2.tickbin";
inline constexpr std::string_view kSampleSymbol = "EURUSD";
inline constexpr std::uint32_t kSampleDigits = 5;
inline constexpr std::size_t kSampleTicksPerBar = 240;

struct SampleBar {
  std::int64_t time_ns = 0;
  double open = 0, high = 0, low = 0, close = 0;
};

// One price field of line `line`; "sample csv line {n} invalid price: ..." or
// "... non-finite price".
Result<double, std::string> parse_sample_price(std::string_view field, std::size_t line);

// The bars of a sample CSV (header skipped), in text order; the first error
// ends the parse ("sample csv line {n} has {k} columns", "... invalid time: ",
// "... has invalid OHLC range", "sample csv has no rows").
Result<std::vector<SampleBar>, std::string> parse_sample_csv(std::string_view text);

// The ticks of bar `index`, spread over `span_ns`: the bar's open, a path
// through its low and high (a rising bar dips first, a falling bar rises
// first) with a small deterministic wobble, and its close 1 ns before the
// span ends. Every bid lies within the bar; ask = bid + 0.00012.
std::array<tickbin::Tick, kSampleTicksPerBar> sample_bar_ticks(const SampleBar& bar, std::size_t index,
                                                                std::int64_t span_ns);

// Parses `csv` and writes the tick file at `target`.
Status write_sample(const std::filesystem::path& target, std::string_view csv = kSampleCsv);

// The sample tick file in `app_dir`, written when nothing stands at its path
// yet. Errors: "create_dir_all: ...", "write_sample: ...".
Result<std::filesystem::path, std::string> ensure_sample(const std::filesystem::path& app_dir);

}  // namespace vd::replay
