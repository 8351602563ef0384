// Reading a stored layout id back into the layout a rerun imports with.
#include <gtest/gtest.h>

#include <random>

#include "common/testing/mutate.hpp"
#include "csv_import/resume.hpp"
#include "csv_import/tickbin_import.hpp"

namespace vd::csv_import {
namespace {

TEST(ParseLayoutId, StoredIdsGiveTheirLayoutOrNone) {
  const auto tick = [](std::optional<std::uint64_t> date, std::uint64_t time, std::uint64_t bid, std::uint64_t ask) {
    CsvImportWorkerLayout l;
    l.kind = "tick";
    l.date = date;
    l.time = time;
    l.bid = bid;
    l.ask = ask;
    return l;
  };
  // The shortest bar id names only a time and a close column: "d-_t0_c4" uses column 4 for all
  // four prices and gives a spread of 0 points.
  CsvImportWorkerLayout ohlc;
  ohlc.kind = "ohlc";
  ohlc.time = 0;
  ohlc.open = ohlc.high = ohlc.low = ohlc.close = 4;
  ohlc.spread_points = 0;
  CsvImportWorkerLayout ohlc_full = ohlc;
  ohlc_full.date = 0;
  ohlc_full.time = 1;
  ohlc_full.open = 2;
  ohlc_full.high = 3;
  ohlc_full.low = 5;
  ohlc_full.volume = 6;
  // An explicit "s-" means no spread value at all, which differs from the 0 that an id without an
  // s token gets.
  ohlc_full.spread_points.reset();
  CsvImportWorkerLayout low_as_close = ohlc_full;  // a low column that is no number
  low_as_close.low = 4;
  struct Case {
    const char* stored;
    std::optional<CsvImportWorkerLayout> layout;
    // Checked apart from the layout: an id that names no layout still yields a header flag, and an
    // empty id or one without a suffix counts as having headers.
    bool has_headers;
  };
  // A dash is accepted for the date but not for bid, open or close. "dx" is refused, while "lx"
  // falls back to the close column. Numbers are range checked: 4294967296 is 2^32 and
  // 18446744073709551616 is 2^64, one past what 32 and 64 unsigned bits hold. "t+4" reads as
  // column 4.
  const Case cases[] = {
      {"tick_custom:d-_t0_b1_a2:no_headers", tick(std::nullopt, 0, 1, 2), false},
      {"  tick_custom:d3_t+4_b1_a2:with_headers\n", tick(3, 4, 1, 2), true},
      {"auto_detect:with_headers", std::nullopt, true},
      {"auto_detect:no_headers", std::nullopt, false},
      {"", std::nullopt, true},
      {"qdm_datetime_bid_ask_volume:no_headers", tick(std::nullopt, 0, 1, 2), false},
      {"ohlc_custom:d-_t0_c4:with_headers", ohlc, true},
      {"ohlc_custom:d0_t1_o2_h3_lx_c4_v6_s-:with_headers", low_as_close, true},
      {"ohlc_custom:d0_t1_o2_h3_l5_c4_v6_s-:with_headers", ohlc_full, true},
      {"ohlc_custom:d-_t0_o-_c4:with_headers", std::nullopt, true},
      {"ohlc_custom:d-_t0_c4_s4294967296:with_headers", std::nullopt, true},
      {"ohlc_custom:d-_t0_c-:with_headers", std::nullopt, true},
      {"tick_custom:d-_t0_b1:with_headers", std::nullopt, true},  // no ask token
      {"tick_custom:d-_t0_b-_a2:with_headers", std::nullopt, true},
      {"tick_custom:dx_t0_b1_a2:with_headers", std::nullopt, true},
      {"tick_custom:d-_t18446744073709551616_b1_a2:with_headers", std::nullopt, true},
      {"tick_custom", std::nullopt, true},
      {"customTick_custom:with_headers", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const ParsedLayoutId parsed = parse_layout_id(c.stored);
    EXPECT_EQ(parsed.has_headers, c.has_headers);
    EXPECT_EQ(parsed.layout, c.layout);
  }
}

// Whatever the stored text, reading never fails, and a layout read back
// is written as an id that reads back as the same layout.
TEST(ParseLayoutId, MutatedIdsNeverBreakAndLayoutsRoundTrip) {
  const char* const seeds[] = {"tick_custom:d-_t0_b1_a2:no_headers", "ohlc_custom:d0_t1_o2_h3_l5_c4_v6_s12:with_headers",
                               "qdm_datetime_bid_ask_volume:with_headers", "auto_detect:no_headers",
                               "ohlc_custom:d-_t0_c4:with_headers"};
  const char* const inserts[] = {"_", ":", "-", "+", "d", "t", "b", "a", "o", "h", "l", "c", "v", "s", "0", "9",
                                 "99999999999999999999", " ", "no_headers", "tick_custom:", "ohlc_custom:"};
  // The fixed seed gives the same sequence of numbers in every run.
  std::mt19937_64 rng(33);
  int layouts = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[rng() % std::size(seeds)];
    testing::mutate_text(text, rng, inserts, 4, 4);
    const ParsedLayoutId parsed = parse_layout_id(text);
    // Text that gives no layout has passed once parsing returns; there is nothing to write back.
    if (!parsed.layout) continue;
    ++layouts;
    // The layouts are compared, not the texts, because several ids can mean one layout: "t4" and
    // "t+4" both read as column 4.
    const ParsedLayoutId again = parse_layout_id(layout_id(parsed.layout, parsed.has_headers));
    ASSERT_EQ(again.layout, parsed.layout) << text;
    ASSERT_EQ(again.has_headers, parsed.has_headers) << text;
  }
  // Guards against an empty pass: without it the loop would succeed even if every mutated id were
  // refused.
  EXPECT_GT(layouts, 1000);
}

}  // namespace
}  // namespace vd::csv_import
