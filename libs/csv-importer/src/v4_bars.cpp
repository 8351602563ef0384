/*
 * Builds bar files for an import, from ticks to one-minute bars and from those to the longer
 * timeframes. There are two routes. An ImportBarSet takes ticks in one stream and feeds each
 * finished minute to the higher builders. Alternatively, each CSV segment writes its own M1 part
 * file, and build_m1_bar_cache joins the parts in order into one M1 file. Both routes use the same
 * minute rule in BarBuilders, expect ticks in time order, and need a finish call to write the bar
 * still open.
 */
#include "csv_importer/v4_bars.hpp"

#include <cstdio>
#include <limits>
#include <system_error>

#include "common/fs.hpp"

namespace vd::csv_importer::v4_import {

using tickbin::Bar;
using tickbin::Granularity;

namespace {

constexpr std::int64_t kMinuteNs = 60'000'000'000LL;

// Integer division rounds toward zero, so times before 1970 need one step down: -1 gives quotient
// 0 and remainder -1, and the result is -60'000'000'000 rather than 0.
std::int64_t floor_minute(std::int64_t t) {
  std::int64_t q = t / kMinuteNs;
  if (t % kMinuteNs < 0) --q;
  return q * kMinuteNs;
}

ImportError bar_error(tickbin::TickBinError e) { return ImportError::tick_bin(std::move(e)); }

}  // namespace

// Holds the shared implementation behind the free functions below, working directly on the state
// inside BarAggregator. An M1 aggregator keeps its open bar in m1_ as scaled integers; the other
// timeframes keep theirs in acc_.
struct BarBuilders {
  static ImportResult<BarAggregator> create(const std::filesystem::path& dir, std::string_view symbol,
                                            Granularity tf, std::uint64_t scale) {
    std::string relative = bar_cache_relative_path(symbol, tf);
    const std::filesystem::path path = dir / relative;
    // The relative path doubles as the label, so the finished entry names the file relative to
    // dir.
    return create_at(path, std::move(relative), tf, scale);
  }

  // `label` is the file as results name it.
  static ImportResult<BarAggregator> create_at(const std::filesystem::path& path, std::string label, Granularity tf,
                                               std::uint64_t scale) {
    if (auto made = fs::create_directories(path.parent_path()); !made) return unexpected(ImportError::io(made.error()));
    auto writer = tickbin::BarFileWriter::create(path, tf);
    if (!writer) return unexpected(bar_error(std::move(writer).error()));
    return BarAggregator(std::move(writer).value(), tf, std::move(label), scale);
  }

  // Writes the M1 bar being built, if any, and hands it to `then`.
  template <class Then>
  static ImportResult<void> close_m1(BarAggregator& m1, Then&& then) {
    if (!m1.m1_) return {};
    const Bar bar = m1.m1_bar();
    // The open bar is cleared before the write, so the same bar cannot be written a second time by
    // a later close.
    m1.m1_.reset();
    if (auto w = m1.writer_.append_bar(bar); !w) return unexpected(bar_error(std::move(w).error()));
    return then(bar);
  }

  // Takes the aggregator by value, since nothing can be pushed once its writer is finished. The
  // open bar sits in a different member for M1 than for the other timeframes, hence the two
  // branches.
  static ImportResult<BarEntry> finish(BarAggregator a) {
    if (a.timeframe_ != Granularity::M1) {
      if (auto open = a.acc_.take_open()) {
        if (auto w = a.writer_.append_bar(*open); !w) return unexpected(bar_error(std::move(w).error()));
      }
    } else if (auto c = close_m1(a, [](const Bar&) -> ImportResult<void> { return {}; }); !c) {
      return unexpected(std::move(c).error());
    }
    auto count = std::move(a.writer_).finish();
    if (!count) return unexpected(bar_error(std::move(count).error()));
    return BarEntry{*count, a.timeframe_, std::move(a.relative_)};
  }

  // Stops at the first builder that fails, so builders after it do not receive this bar and the
  // set should not be used further.
  static ImportResult<void> feed_higher(ImportBarSet& set, const Bar& m1_bar) {
    for (BarAggregator& h : set.higher) {
      if (auto r = h.push(m1_bar); !r) return r;
    }
    return {};
  }

  // The M1 rule; a closed bar goes to `then` after it was written.
  template <class Then>
  static ImportResult<void> push_m1(BarAggregator& m1, std::int64_t t, std::int64_t bid, Then&& then) {
    auto& cur = m1.m1_;
    if (cur) {
      // The end is exclusive and is capped so that a minute near the top of the 64-bit range does
      // not overflow.
      const std::int64_t end = cur->start > INT64_MAX - kMinuteNs ? INT64_MAX : cur->start + kMinuteNs;
      if (t >= cur->start && t < end) {
        // For bids 105 at 0:10 and 103 at 0:40 the bar has open 105, high 105, low 103, close 103
        // and 2 ticks. A bid at 1:05 falls outside it, so the bar is written and a new one starts
        // at 1:00.
        if (bid > cur->high) cur->high = bid;
        if (bid < cur->low) cur->low = bid;
        cur->close = bid;
        if (cur->ticks != UINT32_MAX) ++cur->ticks;
        return {};
      }
    }
    // The old bar must be written and passed on before cur is replaced. After the first tick there
    // is always an open bar, and minutes without ticks produce none.
    if (auto c = close_m1(m1, then); !c) return c;
    cur = BarAggregator::OpenM1{floor_minute(t), bid, bid, bid, bid, 1};
    return {};
  }

  // set.m1 must hold a builder, as it does after create_import_bar_set succeeds.
  static ImportResult<void> push_tick(ImportBarSet& set, std::int64_t t, std::int64_t bid) {
    return push_m1(*set.m1, t, bid, [&](const Bar& bar) { return feed_higher(set, bar); });
  }

  // Parts have no higher timeframes to feed, so the callback does nothing.
  static ImportResult<void> push_part(M1PartWriter& part, std::int64_t t, std::int64_t bid) {
    return push_m1(part.m1, t, bid, [](const Bar&) -> ImportResult<void> { return {}; });
  }

  static ImportResult<void> append(BarAggregator& a, const Bar& bar) {
    if (auto w = a.writer_.append_bar(bar); !w) return unexpected(bar_error(std::move(w).error()));
    return {};
  }

  static ImportResult<std::vector<BarEntry>> finish_set(ImportBarSet set) {
    // The last minute has to reach the higher builders before they are finished, or their final
    // bars would lack it. This leaves no open M1 bar, so the close inside finish then has nothing
    // to do.
    if (auto c = close_m1(*set.m1, [&](const Bar& bar) { return feed_higher(set, bar); }); !c) {
      return unexpected(std::move(c).error());
    }
    std::vector<BarEntry> out;
    auto m1 = finish(std::move(*set.m1));
    if (!m1) return unexpected(std::move(m1).error());
    // The M1 entry comes first, followed by the higher timeframes in the order in which the set
    // was created.
    out.push_back(std::move(m1).value());
    for (BarAggregator& h : set.higher) {
      auto e = finish(std::move(h));
      if (!e) return unexpected(std::move(e).error());
      out.push_back(std::move(e).value());
    }
    return out;
  }
};

// For symbol EURUSD and a short name L the result is bars/L/full/EURUSD_L_full.qxbars.
std::string bar_cache_relative_path(std::string_view symbol, Granularity timeframe) {
  const std::string_view label = tickbin::granularity_short_name(timeframe);
  std::string out = "bars/";
  out.append(label).append("/full/").append(symbol).append("_").append(label).append("_full.qxbars");
  return out;
}

// Prices stay integers while a bar is open, which keeps the high and low comparisons exact; they
// are converted once here. With a scale of 100000, a bid of 112345 becomes 1.12345. Requires an
// open bar in m1_.
Bar BarAggregator::m1_bar() const {
  // Division by the scale gives the double nearest to the decimal price;
  // multiplying by its inverse can be one unit in the last place off.
  const double s = static_cast<double>(scale_);
  Bar b;
  b.start_ns = m1_->start;
  b.open = static_cast<double>(m1_->open) / s;
  b.high = static_cast<double>(m1_->high) / s;
  b.low = static_cast<double>(m1_->low) / s;
  b.close = static_cast<double>(m1_->close) / s;
  b.tick_count = m1_->ticks;
  return b;
}

// For timeframes above M1. A bar is written when the accumulator returns a finished one; the one
// in progress stays in acc_ until finish takes it out.
ImportResult<void> BarAggregator::push(const Bar& m1_bar) {
  if (auto closed = acc_.add(m1_bar.start_ns, m1_bar.open, m1_bar.high, m1_bar.low, m1_bar.close, m1_bar.tick_count)) {
    if (auto w = writer_.append_bar(*closed); !w) return unexpected(bar_error(std::move(w).error()));
  }
  return {};
}

ImportResult<BarAggregator> create_m1_bar_builder(const std::filesystem::path& dir, std::string_view symbol,
                                                  std::uint64_t price_scale) {
  return BarBuilders::create(dir, symbol, Granularity::M1, price_scale);
}

ImportResult<BarAggregator> create_bar_builder(const std::filesystem::path& dir, std::string_view symbol,
                                               Granularity timeframe) {
  // The scale of 1 stands in because these builders receive bars whose prices m1_bar has already
  // divided.
  return BarBuilders::create(dir, symbol, timeframe, 1);
}

ImportResult<BarAggregator> create_bar_builder_at(const std::filesystem::path& path, std::string relative,
                                                  Granularity timeframe) {
  return BarBuilders::create_at(path, std::move(relative), timeframe, 1);
}

ImportResult<ImportBarSet> create_import_bar_set(const std::filesystem::path& dir, std::string_view symbol,
                                                 std::uint64_t price_scale, bool m1_only) {
  ImportBarSet set;
  if (!m1_only) {
    for (const Granularity g : tickbin::kAllGranularities) {
      // M1 is built from ticks rather than from bars, so it gets its own builder below. With
      // m1_only set, higher stays empty and finished minutes go to the M1 file alone.
      if (g == Granularity::M1) continue;
      auto b = create_bar_builder(dir, symbol, g);
      if (!b) return unexpected(std::move(b).error());
      set.higher.push_back(std::move(b).value());
    }
  }
  auto m1 = create_m1_bar_builder(dir, symbol, price_scale);
  if (!m1) return unexpected(std::move(m1).error());
  set.m1.emplace(std::move(m1).value());
  return set;
}

ImportResult<void> push_m1_tick(ImportBarSet& set, std::int64_t time_ns, std::int64_t bid) {
  return BarBuilders::push_tick(set, time_ns, bid);
}

// Consumes the set and stops at the first error, in which case none of the entries are returned.
ImportResult<std::vector<BarEntry>> finish_import_bar_set(ImportBarSet set) {
  return BarBuilders::finish_set(std::move(set));
}

ImportResult<BarEntry> finish_m1_bar_builder(BarAggregator m1) { return BarBuilders::finish(std::move(m1)); }

ImportResult<BarEntry> finish_bar_writer(BarAggregator higher) { return BarBuilders::finish(std::move(higher)); }

ImportResult<M1PartWriter> create_m1_part(const std::filesystem::path& output_dir, std::uint64_t price_scale,
                                          std::uint64_t segment_index) {
  char name[48];
  // The index is padded to at least six digits, so segment 7 becomes segment-000007.qxbars. Each
  // segment index gets its own file, which lets segments be written independently.
  std::snprintf(name, sizeof name, "segment-%06llu.qxbars", static_cast<unsigned long long>(segment_index));
  const std::filesystem::path path = output_dir / ".m1-parts" / name;
  auto m1 = BarBuilders::create_at(path, path.string(), Granularity::M1, price_scale);
  if (!m1) return unexpected(std::move(m1).error());
  return M1PartWriter{std::move(m1).value(), path};
}

ImportResult<void> push_m1_part_tick(M1PartWriter& part, std::int64_t time_ns, std::int64_t bid) {
  return BarBuilders::push_part(part, time_ns, bid);
}

// The bar count travels with the path so that build_m1_bar_cache can skip empty parts without
// opening them.
ImportResult<M1PartResult> finish_m1_part(M1PartWriter part) {
  auto entry = BarBuilders::finish(std::move(part.m1));
  if (!entry) return unexpected(std::move(entry).error());
  return M1PartResult{std::move(part.path), entry->bar_count};
}

// Taking the part by value ends its life on return, without finish being called on its writer.
void discard_m1_part(M1PartWriter part) { (void)part; }

// Parts must be given in time order, since bars are joined only with the one just before them.
// Only the M1 entry is returned; this route creates no higher timeframes.
ImportResult<std::vector<BarEntry>> build_m1_bar_cache(const std::filesystem::path& output_dir, std::string_view symbol,
                                                       std::uint64_t price_scale,
                                                       const std::vector<M1PartResult>& parts) {
  auto final_m1 = create_m1_bar_builder(output_dir, symbol, price_scale);
  if (!final_m1) return unexpected(std::move(final_m1).error());
  // Held back because a cut between segments can fall inside a minute, and a busy minute can even
  // span several parts. It is a copy, so it stays valid after the part file it came from is
  // closed.
  std::optional<Bar> pending;  // carried across parts
  for (const M1PartResult& part : parts) {
    if (part.bar_count == 0) continue;
    auto file = tickbin::BarCacheFile::open(part.path, Granularity::M1);
    if (!file) return unexpected(bar_error(std::move(file).error()));
    for (const Bar& bar : file->bars()) {
      // If one part ends with a minute of high 6, low 3, close 4 and 20 ticks, and the next begins
      // with the same minute at high 7, low 5, close 6 and 10 ticks, the joined bar has high 7,
      // low 3, close 6 and 30 ticks. The open of the earlier piece is kept.
      if (pending && pending->start_ns == bar.start_ns) {
        if (bar.high > pending->high) pending->high = bar.high;
        if (bar.low < pending->low) pending->low = bar.low;
        pending->close = bar.close;
        const std::uint32_t sum = pending->tick_count + bar.tick_count;
        // A 32-bit sum that wrapped is smaller than either addend: 4294967290 + 10 gives 4, and
        // the count is then held at the maximum.
        pending->tick_count = sum < pending->tick_count ? UINT32_MAX : sum;
        continue;
      }
      if (pending) {
        if (auto w = BarBuilders::append(*final_m1, *pending); !w) return unexpected(std::move(w).error());
      }
      pending = bar;
    }
  }
  if (pending) {
    if (auto w = BarBuilders::append(*final_m1, *pending); !w) return unexpected(std::move(w).error());
  }
  auto entry = finish_m1_bar_builder(std::move(final_m1).value());
  if (!entry) return unexpected(std::move(entry).error());
  std::error_code ec;
  // The parts are deleted only once the final file is finished. A failed cleanup is ignored, as
  // the result no longer depends on them.
  std::filesystem::remove_all(output_dir / ".m1-parts", ec);
  return std::vector<BarEntry>{std::move(entry).value()};
}

}  // namespace vd::csv_importer::v4_import
