#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

using testing::make_ticks;
using testing::read_bytes;
using testing::write_bytes;
using vd::testing::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes a tick file byte by byte, bypassing the writer's checks.
void write_raw(const std::filesystem::path& path, const Header& header, const std::vector<Tick>& ticks,
               std::size_t trailing = 0) {
  std::string bytes(sizeof(Header), '\0');
  std::memcpy(bytes.data(), &header, sizeof(Header));
  bytes.append(reinterpret_cast<const char*>(ticks.data()), ticks.size() * sizeof(Tick));
  bytes.append(trailing, '\x7f');
  write_bytes(path, bytes);
}

Header header_for(const std::vector<Tick>& ticks) {
  Header h;
  h.tick_count = ticks.size();
  if (!ticks.empty()) {
    h.first_ns = ticks.front().time_ns;
    h.last_ns = ticks.back().time_ns;
  }
  return h;
}

TbResult<void> write_file(const std::filesystem::path& path, std::string_view symbol, const std::vector<Tick>& ticks) {
  auto w = TickbinWriter::create(path, symbol, 5);
  if (!w) return unexpected(w.error());
  VD_TRY(w->append_ticks(ticks));
  return std::move(*w).finish();
}

TEST(TickFile, RoundTripOfThousandTicksMatchesGoldenHeader) {
  TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  // Runs of three equal times: 1,000 ticks over 334 distinct times.
  std::vector<Tick> ticks = make_ticks(1000);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    ticks[i].time_ns = 1'700'000'000'000'000'000 + static_cast<std::int64_t>(i / 3) * 1'000'000;
  }
  // Mixed single appends and batches give the same file.
  auto w = TickbinWriter::create(path, "EURUSD", 5);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append(ticks[0]));
  ASSERT_TRUE(w->append_ticks(std::span(ticks).subspan(1, 499)));
  ASSERT_TRUE(w->append_ticks({}));
  ASSERT_TRUE(w->append_ticks(std::span(ticks).subspan(500)));
  ASSERT_TRUE(std::move(*w).finish());

  static const unsigned char kGolden[128] = {
      0x4a, 0x76, 0x72, 0x54, 0x61, 0x63, 0x6b, 0x21, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x45, 0x55, 0x52, 0x55, 0x53, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x2a, 0x36, 0xfe, 0x9c, 0x97, 0x17, 0x40, 0x2d, 0x03, 0x4a, 0xfe, 0x9c, 0x97, 0x17,  //
  };  // the remaining 48 bytes are zero
  const std::string bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 128u + 24u * 1000u);
  EXPECT_EQ(std::memcmp(bytes.data(), kGolden, sizeof(kGolden)), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 128, ticks.data(), 24 * 1000), 0);

  auto file = TickFile::open(path);
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_EQ(file->tick_count(), 1000u);
  EXPECT_TRUE(std::equal(ticks.begin(), ticks.end(), file->ticks().begin(), file->ticks().end()));
  EXPECT_EQ(file->tick_at(999), ticks[999]);
  EXPECT_EQ(file->tick_at(1000), std::nullopt);
  const MarketDataMeta meta = file->meta();
  EXPECT_EQ(meta, (MarketDataMeta{MarketDataFormat::TickBin, "EURUSD", 5, 1000, ticks.front().time_ns,
                                  ticks.back().time_ns}));
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TickFile, EmptyFinishedFileIsExactlyAHeaderAndOpensEmpty) {
  TempDir dir;
  const auto path = dir / "empty.tickbin";
  ASSERT_TRUE(write_file(path, "X", {}));
  EXPECT_EQ(std::filesystem::file_size(path), 128u);
  auto file = TickFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
  EXPECT_TRUE(file->ticks().empty());
  EXPECT_EQ(file->header().first_ns, 0);
  EXPECT_EQ(file->header().last_ns, 0);
}

TEST(TickFile, TrailingBytesAfterTheCountedRecordsAreIgnored) {
  TempDir dir;
  const auto ticks = make_ticks(3);
  write_raw(dir / "t.tickbin", header_for(ticks), ticks, 11);
  auto file = TickFile::open(dir / "t.tickbin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ticks().size(), 3u);
}

struct ErrorCase {
  const char* name;
  std::function<TickBinError(const TempDir&)> produce;
  std::string text;
};

TickBinError writer_error(const TempDir& dir, const std::vector<Tick>& first, const std::vector<Tick>& second) {
  auto w = TickbinWriter::create(dir / "w.tickbin", "EURUSD", 5);
  if (!w) return w.error();
  if (auto r = w->append_ticks(first); !r) return r.error();
  if (auto r = w->append_ticks(second); !r) return r.error();
  return TickBinError::io("no error");
}

TickBinError open_error(const TempDir& dir, const Header& h, const std::vector<Tick>& ticks, std::size_t trailing = 0) {
  write_raw(dir / "r.tickbin", h, ticks, trailing);
  auto f = TickFile::open(dir / "r.tickbin");
  return f ? TickBinError::io("no error") : f.error();
}

TEST(TickBinErrorText, EveryTextOfTheFormat) {
  const std::vector<Tick> good = make_ticks(3);
  const std::vector<ErrorCase> cases = {
      {"symbol of 32 bytes",
       [](const TempDir& d) { return TickbinWriter::create(d / "s.tickbin", std::string(32, 'S'), 5).error(); },
       "symbol longer than 31 bytes"},
      {"NaN bid", [](const TempDir& d) { return writer_error(d, {{1, kNaN, 1.0}}, {}); },
       "non-finite bid or ask (NaN or \xC2\xB1Inf)"},
      {"infinite ask", [](const TempDir& d) { return writer_error(d, {{1, 1.0, kInf}}, {}); },
       "non-finite bid or ask (NaN or \xC2\xB1Inf)"},
      {"bid above ask", [](const TempDir& d) { return writer_error(d, {{1, 1.2, 1.1}}, {}); },
       "invalid quote: bid 1.2 / ask 1.1 (prices must be positive and bid <= ask)"},
      {"zero bid", [](const TempDir& d) { return writer_error(d, {{1, 0.0, 1.0}}, {}); },
       "invalid quote: bid 0 / ask 1 (prices must be positive and bid <= ask)"},
      {"negative ask", [](const TempDir& d) { return writer_error(d, {{1, -3.0, -2.5}}, {}); },
       "invalid quote: bid -3 / ask -2.5 (prices must be positive and bid <= ask)"},
      {"1 ns back inside a batch", [](const TempDir& d) { return writer_error(d, {{5, 1, 1}, {4, 1, 1}}, {}); },
       "time_ns out of order: 5 -> 4"},
      {"back across two calls",
       [](const TempDir& d) { return writer_error(d, {{-7, 1, 1}, {9, 1, 1}}, {{9, 1, 1}, {-8, 1, 1}}); },
       "time_ns out of order: 9 -> -8"},
      {"100-byte file", [](const TempDir& d) {
         write_bytes(d / "small.tickbin", std::string(100, 'J'));
         return TickFile::open(d / "small.tickbin").error();
       },
       "truncated file: header claims 0 ticks but only 100 bytes of data present"},
      {"10 ticks claimed over 200 bytes",
       [&](const TempDir& d) {
         Header h = header_for(good);
         h.tick_count = 10;
         std::vector<Tick> eight = make_ticks(8);
         return open_error(d, h, eight, 8);
       },
       "truncated file: header claims 10 ticks but only 200 bytes of data present"},
      {"count whose byte size overflows",
       [&](const TempDir& d) {
         Header h = header_for(good);
         h.tick_count = std::uint64_t{1} << 62;
         return open_error(d, h, good);
       },
       "truncated file: header claims 4611686018427387904 ticks but only 72 bytes of data present"},
      {"version 2",
       [&](const TempDir& d) {
         Header h = header_for(good);
         h.version = 2;
         return open_error(d, h, good);
       },
       "unknown version 2 (this build only understands v1)"},
      {"wrong magic",
       [&](const TempDir& d) {
         Header h = header_for(good);
         h.magic = 0x2174636154727641ULL;
         return open_error(d, h, good);
       },
       "bad magic: not a tickbin file or wrong endianness"},
      {"empty file with first_ns 5",
       [](const TempDir& d) {
         Header h;
         h.first_ns = 5;
         return open_error(d, h, {});
       },
       "invalid header: empty file has non-zero first_ns/last_ns"},
      {"last record earlier than a sampled one",
       [&](const TempDir& d) {
         std::vector<Tick> t = make_ticks(3, 100, 10);
         t[2].time_ns = 105;
         return open_error(d, header_for(t), t);
       },
       "time_ns out of order: 110 -> 105"},
      {"bad quote in the body", [&](const TempDir& d) {
         std::vector<Tick> t = make_ticks(3);
         t[1].ask = 0.5;
         return open_error(d, header_for(t), t);
       },
       "invalid quote: bid 1.1001 / ask 0.5 (prices must be positive and bid <= ask)"},
      {"missing file", [](const TempDir& d) { return TickFile::open(d / "missing.tickbin").error(); },
       "io: No such file or directory (os error 2)"},
      {"json reader text", [](const TempDir&) { return TickBinError::json("EOF while parsing at line 1 column 0"); },
       "json: EOF while parsing at line 1 column 0"},
      {"tick package text", [](const TempDir&) { return TickBinError::invalid_tickpack("chunk 3: bad block"); },
       "invalid tickpack: chunk 3: bad block"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    EXPECT_EQ(c.produce(dir).display(), c.text) << c.name;
  }
}

TEST(TickbinWriter, RejectedBatchChangesNothing) {
  TempDir dir;
  const auto path = dir / "t.tickbin";
  auto w = TickbinWriter::create(path, "EURUSD", 5);
  ASSERT_TRUE(w);
  const auto first = make_ticks(2, 1000, 1);
  ASSERT_TRUE(w->append_ticks(first));
  const Header before = w->header();

  std::vector<Tick> batch = make_ticks(5, 2000, 1);
  batch[2].bid = kNaN;
  EXPECT_EQ(w->append_ticks(batch).error().kind(), TickBinError::Kind::NonFiniteQuote);
  EXPECT_EQ(w->header(), before);
  EXPECT_EQ(w->append(Tick{999, 1, 1}).error().display(), "time_ns out of order: 1001 -> 999");
  EXPECT_EQ(w->header(), before);
  ASSERT_TRUE(std::move(*w).finish());

  auto file = TickFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tick_count(), 2u);
  EXPECT_EQ(file->header().last_ns, 1001);
}

TEST(TickbinWriter, EqualQuotesAndEqualTimesAreAccepted) {
  TempDir dir;
  EXPECT_TRUE(write_file(dir / "t.tickbin", "X", {{7, 1.5, 1.5}, {7, 1.5, 1.6}, {7, 1.4, 1.4}}));
}

TEST(TickbinWriter, SymbolsAtTheLimitAndForeignSymbolFields) {
  TempDir dir;
  const std::string s31(31, 'A');
  ASSERT_TRUE(write_file(dir / "a.tickbin", s31, make_ticks(1)));
  auto a = TickFile::open(dir / "a.tickbin");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->meta().symbol, s31);
  EXPECT_EQ(a->header().symbol[31], 0);

  // Written by another tool: no zero byte at all, or bytes that are not UTF-8.
  const auto ticks = make_ticks(1);
  Header h = header_for(ticks);
  h.symbol.fill('B');
  write_raw(dir / "b.tickbin", h, ticks);
  EXPECT_EQ(TickFile::open(dir / "b.tickbin")->meta().symbol, std::string(32, 'B'));
  h.symbol = {0xE6, 0xAC, 0xA7, 0xE5, 0x85, 0x83};  // "欧元"
  write_raw(dir / "c.tickbin", h, ticks);
  EXPECT_EQ(TickFile::open(dir / "c.tickbin")->meta().symbol, "\xE6\xAC\xA7\xE5\x85\x83");
  h.symbol = {'E', 0xFF, 'U'};
  write_raw(dir / "d.tickbin", h, ticks);
  EXPECT_EQ(TickFile::open(dir / "d.tickbin")->meta().symbol, "");
}

TEST(TickbinWriter, SyncsOnTheCallThatReachesTheThreshold) {
  TempDir dir;
  const auto path = dir / "big.tickbin";
  auto w = TickbinWriter::create(path, "X", 5);
  ASSERT_TRUE(w);
  // Every disk flush of the temporary file fails, which makes it visible.
  fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Sync ? 5 : 0; });
  constexpr std::size_t kBatch = 1 << 20;
  std::vector<Tick> batch = make_ticks(kBatch, 1, 0);
  const std::uint64_t ticks_below = (TickbinWriter::kSyncEveryBytes - 1) / sizeof(Tick);  // 11,184,810
  std::uint64_t written = 0;
  while (written + kBatch <= ticks_below) {
    ASSERT_TRUE(w->append_ticks(batch));
    written += kBatch;
  }
  ASSERT_TRUE(w->append_ticks(std::span(batch).first(ticks_below - written)));
  auto r = w->append(batch[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io: Input/output error (os error 5)");
}

TEST(TickbinWriter, UnfinishedWriterLeavesNoFinalFile) {
  TempDir dir;
  const auto path = dir / "t.tickbin";
  {
    auto w = TickbinWriter::create(path, "X", 5);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append_ticks(make_ticks(100'000)));
    EXPECT_TRUE(std::filesystem::exists(w->temporary_path()));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(TickbinWriter, ReimportOverAMappedFileLeavesItsReaderIntact) {
  TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto old_ticks = make_ticks(200'000, 1'000);
  ASSERT_TRUE(write_file(path, "OLD", old_ticks));
  auto reader = TickFile::open(path);
  ASSERT_TRUE(reader);

  // A shorter file replaces it while the old one is still mapped; reading
  // every old record would fault if the file had been cut in place.
  const auto new_ticks = make_ticks(10, 5'000);
  ASSERT_TRUE(write_file(path, "NEW", new_ticks));
  EXPECT_TRUE(std::equal(old_ticks.begin(), old_ticks.end(), reader->ticks().begin(), reader->ticks().end()));
  EXPECT_EQ(reader->meta().symbol, "OLD");
  EXPECT_EQ(TickFile::open(path)->meta().symbol, "NEW");
}

TEST(TickbinWriter, FailedFinishKeepsThePreviousFile) {
  TempDir dir;
  const auto path = dir / "t.tickbin";
  ASSERT_TRUE(write_file(path, "OLD", make_ticks(5)));
  const std::string before = read_bytes(path);
  auto w = TickbinWriter::create(path, "NEW", 5);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append_ticks(make_ticks(7)));
  {
    fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Sync ? 28 : 0; });
    auto r = std::move(*w).finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TickBinError::Kind::Io);
  }
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// ---- body sample check ----

std::vector<std::uint64_t> sampled(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for_each_sampled_tick_index(n, [&](std::uint64_t i) { out.push_back(i); });
  return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to_inclusive, std::uint64_t step = 1) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = from; i <= to_inclusive; i += step) out.push_back(i);
  return out;
}

std::vector<std::uint64_t> join(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TickSample, IndicesFollowTheStrideRule) {
  struct Case {
    std::uint64_t n;
    std::vector<std::uint64_t> indices;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {0, 0}},
      {2, {0, 1}},
      {67, range(0, 66)},                                  // m = 65 < 66: stride 1, every record
      {131, range(0, 130)},                                // m = 129: stride 1, every record
      {132, join(join({0}, range(1, 129, 2)), {131})},     // m = 130: stride 2, 65 middle samples
      {1000, join(join({0}, range(1, 991, 15)), {999})},  // m = 998: stride 15, 67 middle samples
  };
  for (const auto& c : cases) EXPECT_EQ(sampled(c.n), c.indices) << "n = " << c.n;
  // Large files: first, last and 65 to 97 samples between, all in range.
  for (std::uint64_t n : std::initializer_list<std::uint64_t>{133, 1'000'003, 100'000'000, std::uint64_t{1} << 40}) {
    const auto idx = sampled(n);
    EXPECT_GE(idx.size(), 67u) << n;
    EXPECT_LE(idx.size(), 99u) << n;
    EXPECT_EQ(idx.front(), 0u);
    EXPECT_EQ(idx.back(), n - 1);
    EXPECT_LE(idx[idx.size() - 2], n - 2);
  }
}

TEST(TickSample, OnlySampledRecordsAreChecked) {
  TempDir dir;
  auto open_with = [&](const std::function<void(std::vector<Tick>&)>& damage) {
    std::vector<Tick> t = make_ticks(1000);
    damage(t);
    write_raw(dir / "s.tickbin", header_for(t), t);
    return TickFile::open(dir / "s.tickbin");
  };
  // Records 5 and 6 swapped in time: neither is sampled at stride 15.
  EXPECT_TRUE(open_with([](auto& t) { std::swap(t[5].time_ns, t[6].time_ns); }));
  EXPECT_TRUE(open_with([](auto& t) { t[17].bid = kNaN; }));
  EXPECT_EQ(open_with([](auto& t) { t[16].bid = kNaN; }).error().kind(), TickBinError::Kind::NonFiniteQuote);
  EXPECT_EQ(open_with([](auto& t) { t[999].time_ns = t[991].time_ns - 1; }).error().kind(),
            TickBinError::Kind::OutOfOrder);
  EXPECT_EQ(open_with([](auto& t) { t[0].ask = -1; }).error().kind(), TickBinError::Kind::InvalidQuote);
}

// The sample is read from memory when the file is there and from the disk
// when it is not: the same outcome either way, error texts included.
TEST(TickSample, ColdAndWarmOpensAgree) {
  TempDir dir;
  const auto path = dir / "c.tickbin";
  const std::vector<std::function<void(std::vector<Tick>&)>> damages = {
      [](auto&) {},
      // Sampled records of 200,000 (stride 3,076): 0, 1, 3,077, ... 199,999.
      [](auto& t) { t[1].bid = kNaN; },
      [](auto& t) { t[3077].time_ns = t[1].time_ns - 1; },
      [](auto& t) { t[0].ask = -1; },
      [](auto& t) { t[199'999].bid = t[199'999].ask + 1; },
  };
  for (std::size_t k = 0; k < damages.size(); ++k) {
    std::vector<Tick> t = make_ticks(200'000);
    damages[k](t);
    write_raw(path, header_for(t), t);
    auto describe = [](const TbResult<TickFile>& f) { return f ? std::string("ok") : f.error().display(); };
    const std::string warm = describe(TickFile::open(path));
    {
      auto f = fs::File::open_read(path);
      ASSERT_TRUE(f);
      ASSERT_EQ(::fdatasync(f->fd()), 0);
      ASSERT_EQ(::posix_fadvise(f->fd(), 0, 0, POSIX_FADV_DONTNEED), 0);
    }
    EXPECT_EQ(describe(TickFile::open(path)), warm) << k;
    EXPECT_EQ(warm == "ok", k == 0) << warm;
  }
}

// On a file partly in memory the records found there are taken at once and
// the others read from the disk, all in the sample's order: whichever of them
// is bad, and whether its page is in memory or not, the open finds it, with
// the error a fully cached open gives.
TEST(TickSample, EverySampleIsCheckedWhenOnlySomeAreInMemory) {
  TempDir dir;
  const auto path = dir / "m.tickbin";
  constexpr std::size_t kCount = 20'000;  // sampled records 7 KB apart, each on a page of its own
  const std::vector<std::uint64_t> samples = sampled(kCount);
  struct Damage {
    const char* name;
    std::function<void(std::vector<Tick>&, std::size_t)> apply;
  };
  const std::vector<Damage> damages = {
      {"not a number", [](auto& t, std::size_t i) { t[i].bid = kNaN; }},
      {"bid above ask", [](auto& t, std::size_t i) { t[i].bid = t[i].ask + 1; }},
      {"earlier than the sample before", [&](auto& t, std::size_t i) { t[i].time_ns = t[0].time_ns - 1; }},
  };
  // Which sampled pages are in memory before the open: every other one
  // (starting with the first or the second), or only the damaged one's, or
  // all but it.
  enum class Warm { Even, Odd, OnlyDamaged, AllButDamaged };
  // Bytes after the last counted record: the file's length then implies
  // more records than the header counts, and other ones sampled.
  for (const std::size_t trailing : {std::size_t{0}, std::size_t{3000 * sizeof(Tick) + 5}}) {
    for (const Damage& d : damages) {
      for (std::size_t k = 0; k < samples.size(); k += 7) {
        const std::size_t at = static_cast<std::size_t>(samples[k]);
        if (at == 0 && std::string(d.name) == "earlier than the sample before") continue;
        std::vector<Tick> t = make_ticks(kCount);
        d.apply(t, at);
        write_raw(path, header_for(t), t, trailing);
        auto warm_open = TickFile::open(path);
        ASSERT_FALSE(warm_open) << d.name << " at " << at;
        const std::string want = warm_open.error().display();
        for (const Warm warm : {Warm::Even, Warm::Odd, Warm::OnlyDamaged, Warm::AllButDamaged}) {
          auto f = fs::File::open_read(path);
          ASSERT_TRUE(f);
          ASSERT_EQ(::fdatasync(f->fd()), 0);
          ASSERT_EQ(::posix_fadvise(f->fd(), 0, 0, POSIX_FADV_DONTNEED), 0);
          for (std::size_t j = 0; j < samples.size(); ++j) {
            const bool in_memory = warm == Warm::Even          ? j % 2 == 0
                                   : warm == Warm::Odd         ? j % 2 == 1
                                   : warm == Warm::OnlyDamaged ? j == k
                                                               : j != k;
            if (!in_memory) continue;
            Tick record;
            ASSERT_TRUE(f->read_at(std::as_writable_bytes(std::span(&record, 1)), kTickHeaderSize + samples[j] * 24));
          }
          auto opened = TickFile::open(path);
          ASSERT_FALSE(opened) << d.name << " at " << at << ", pages in memory: " << static_cast<int>(warm)
                               << ", trailing " << trailing;
          EXPECT_EQ(opened.error().display(), want) << d.name << " at " << at;
        }
      }
    }
  }
}

// The search over a mapped file is std::partition_point's, even over records
// that are not in time order (the open checks only a sample of them).
TEST(TickFile, LowerBoundIsPartitionPoint) {
  TempDir dir;
  std::vector<Tick> t = make_ticks(100'000);  // 2.4 MB
  for (std::size_t i = 3; i + 500 < t.size(); i += 997) std::swap(t[i].time_ns, t[i + 500].time_ns);
  write_raw(dir / "l.tickbin", header_for(t), t);
  auto f = TickFile::open(dir / "l.tickbin");
  ASSERT_TRUE(f) << f.error().display();
  std::vector<std::int64_t> times = {t.front().time_ns - 1, t.back().time_ns + 1, INT64_MIN, INT64_MAX};
  for (std::size_t i = 0; i < t.size(); i += 613) times.push_back(t[i].time_ns), times.push_back(t[i].time_ns + 1);
  const auto want = [&](std::int64_t time) {
    return static_cast<std::size_t>(
        std::partition_point(t.begin(), t.end(), [&](const Tick& x) { return x.time_ns < time; }) - t.begin());
  };
  for (const std::int64_t time : times) {
    EXPECT_EQ(f->lower_bound(time), want(time)) << time;
  }
  // Two searches taking turns find what each finds alone, in either order.
  for (std::size_t k = 0; k + 1 < times.size(); ++k) {
    const std::int64_t x = times[k];
    const std::int64_t y = times[k + 1];
    for (const auto& [a, b] : {std::pair{x, y}, std::pair{y, x}, std::pair{x, x}}) {
      EXPECT_EQ(f->lower_bounds(a, b), std::pair(want(a), want(b))) << a << " " << b;
    }
  }
}

// How many of the file's first `pages` pages are in the page cache.
// Pages [first, pages) of the file in the page cache.
std::size_t resident_pages(const TickFile& f, std::size_t pages, std::size_t first = 0) {
  if (first >= pages) return 0;
  std::vector<unsigned char> v(pages - first);
  const auto* base = reinterpret_cast<const std::byte*>(f.ticks().data()) - kTickHeaderSize + first * 4096;
  if (::mincore(const_cast<std::byte*>(base), v.size() * 4096, v.data()) != 0) return SIZE_MAX;
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

// Pages [first, pages) of the file that this process maps, or nothing when
// the page map cannot be read here.
std::optional<std::size_t> mapped_pages(const TickFile& f, std::size_t pages, std::size_t first = 0) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto base = reinterpret_cast<std::uintptr_t>(f.ticks().data()) - kTickHeaderSize;
  std::vector<std::uint64_t> entries(pages > first ? pages - first : 0);
  const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
  const bool read = ::pread(fd, entries.data(), entries.size() * sizeof(std::uint64_t),
                            static_cast<off_t>((base / 4096 + first) * sizeof(std::uint64_t))) == bytes;
  ::close(fd);
  if (!read) return std::nullopt;
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](std::uint64_t e) { return (e >> 63) != 0; }));
}

void drop_cached(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Before a pass over a cold range, the few pages the open and the searches
// read over the range and a read-ahead window past it are dropped, so that
// the range is read ahead in one sequence; the pages in one run at the
// range's start (at the file's start, those the open's read of the header
// brought in) stay, but unmapped. A range that is warm keeps its pages. The
// ticks read afterwards are the file's.
TEST(TickFile, PreparedPassDropsOnlyTheFewPagesOfAColdRange) {
  TempDir dir;
  const std::vector<Tick> t = make_ticks(1'000'000);  // 24 MB
  write_raw(dir / "p.tickbin", header_for(t), t);
  const std::size_t pages = (kTickHeaderSize + t.size() * sizeof(Tick) + 4095) / 4096;
  constexpr std::size_t kWindow = 2048;  // a read-ahead window: 8 MiB
  // Away from the file's start the pass's own read-ahead starts right after
  // the run; its first window is far shorter than this.
  constexpr std::size_t kStartOfWindow = 64;

  struct Case {
    const char* name;
    std::size_t first;  // the range [first, end) of ticks
    std::size_t end;
    bool warm;
  };
  for (const Case& c : {Case{"cold, at the file's start", 0, 600'000, false},
                        Case{"cold, away from the start", 300'000, 900'000, false},
                        Case{"warm", 0, 600'000, true}}) {
    drop_cached(dir / "p.tickbin");
    auto f = TickFile::open(dir / "p.tickbin");
    ASSERT_TRUE(f) << f.error().display();
    if (resident_pages(*f, pages) > 1024) GTEST_SKIP() << "this file system keeps the file in memory";
    if (c.warm) {
      // The whole file, so that no read-ahead is still bringing in pages
      // past the range while they are counted.
      for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(f->ticks()[i], t[i]);
    }
    // The two searches of a request for the range's bars: their probes map
    // pages of the leading run.
    ASSERT_EQ(f->lower_bounds(t[c.first].time_ns, t[c.end].time_ns), std::pair(c.first, c.end)) << c.name;
    const std::size_t from = (kTickHeaderSize + c.first * sizeof(Tick)) / 4096;
    const std::size_t past = std::min(pages, (kTickHeaderSize + c.end * sizeof(Tick)) / 4096 + kWindow);
    const std::size_t before = resident_pages(*f, pages);
    EXPECT_GT(before, 0u) << c.name;
    std::size_t run_end = from;
    while (run_end < pages && resident_pages(*f, run_end + 1, run_end) == 1) ++run_end;
    f->prepare_pass(c.first, c.end);
    if (c.warm) {
      EXPECT_EQ(resident_pages(*f, pages), before) << c.name;
    } else {
      // None left over the range and a window past its end but the leading
      // run, which stays in the cache and is mapped no more.
      EXPECT_GT(run_end, from) << c.name;
      EXPECT_LT(run_end, from + kWindow) << c.name;
      EXPECT_EQ(resident_pages(*f, run_end, from), run_end - from) << c.name;
      const std::size_t checked_from = c.first == 0 ? run_end : run_end + kStartOfWindow;
      EXPECT_EQ(resident_pages(*f, past, checked_from), 0u) << c.name;
      if (auto mapped = mapped_pages(*f, past, from)) {
        EXPECT_EQ(*mapped, 0u) << c.name;
      }
    }
    for (std::size_t i = 0; i < t.size(); i += 997) ASSERT_EQ(f->ticks()[i], t[i]) << c.name;
  }
}

}  // namespace
}  // namespace vd::tickbin
