// Bounded fuzzing of the readers of outside CSV input: mutated samples must
// give a value or an error, never a crash, a hang or an out-of-bounds read
// (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <random>

#include "common/testing/mutate.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_importer/csv_reader.hpp"
#include "csv_importer/encoding.hpp"
#include "csv_importer/importer.hpp"
#include "csv_importer/layout.hpp"

namespace vd::csv_importer {
namespace {

constexpr const char* kInserts[] = {"\"", ",", ";", "\t", "\n", "\r\n", ".", "-", "+", "T", "Z", ":", " ",
                                    "\xEF\xBB\xBF", "\xE6\x97\xB6", "\xFF", "\0", "9999999999", "e308"};

TEST(CsvReadersFuzz, MutatedCellsAndRecordsNeverBreakTheReaders) {
  // The fixed seed draws the same inputs on each run, so a failure can be repeated. One generator
  // feeds the sample choice, the mutation, the offset and the encoding, so adding or moving a draw
  // changes all later rounds.
  std::mt19937_64 rng(30);
  const std::string seeds[] = {
      "2024.01.02 03:04:05.123",  "1700000000.5", "2024-01-02T03:04:05+08:00", "02/01/2024 03:04:05",
      "20240102 03:04:05.250,1.1000,1.1002,7", " 1,234.50 ", "1.234,50", "<DATE>\t<TIME>\t<BID>\t<ASK>",
      "a,\"b,\"\"c\"\"\"\r\n\"x\ny\",z\n\nlast",
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    // The offset drawn after the mutation runs from -86399 to 86399, one second short of a day
    // either way, since the remainder is 0 to 172798 before the subtraction.
    testing::mutate_text(text, rng, kInserts, 6, 4);
    (void)parse_timestamp_ns(text, static_cast<std::int32_t>(rng() % 172'799) - 86'399);
    (void)parse_decimal_cell(text, "bid");
    (void)parse_simple_tick_line(text, 0);
    (void)detect_delimiter(text);
    bool none = false;
    (void)detect_encoding_of(text, &none);
    const auto fields = split_csv_line(text, ',');
    (void)detect_columns(fields);
    // A cap of 64 bytes brings the over-long-record error within reach of these short samples.
    auto reader = CsvRecordReader::over_text(text, ';', 64);
    std::vector<std::string> rec;
    // The count stops a reader that never reports its end from looping forever.
    for (int n = 0; n < 100; ++n) {
      auto more = reader.next(rec);
      if (!more || !*more) break;
    }
    auto decoder = TextDecoder::open(rng() % 2 ? CsvEncoding::Gbk : CsvEncoding::Utf16Le);
    ASSERT_TRUE(decoder);
    // Passing true marks the text as the last block, so a character cut at its end must be settled
    // in this call.
    std::string out;
    (void)decode_to_string(*decoder, text, true, out);
  }
}

}  // namespace
}  // namespace vd::csv_importer
