// The tick file: a 128-byte little-endian header followed by 24-byte tick
// records, read through a read-only memory map so that any tick is addressed
// by its index without parsing.
//
// `TickFile::open` applies the reading rules (magic, version, a tick area that
// fits the file) and the bounded sample check of the body; a caller may then
// rely on the header's count matching the mapped records. Bytes after the
// last counted record are ignored. The mapping lives as long as the object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/fs.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::size_t kTickHeaderSize = 128;
inline constexpr std::size_t kTickRecordSize = 24;
// "JvrTack!" read as one little-endian 64-bit word.
inline constexpr std::uint64_t kTickMagic = 0x216B63615472764AULL;
inline constexpr std::uint32_t kTickVersion = 1;
// The symbol field holds at most this many bytes and always a zero byte.
inline constexpr std::size_t kMaxSymbolBytes = 31;

// The header exactly as it lies in the file.
struct Header {
  std::uint64_t magic = kTickMagic;
  std::uint32_t version = kTickVersion;
  std::uint32_t flags = 0;
  std::array<std::uint8_t, 32> symbol{};
  std::uint32_t digits = 0;
  std::uint32_t pad0 = 0;
  std::uint64_t tick_count = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::array<std::uint8_t, 48> pad1{};
  friend bool operator==(const Header&, const Header&) = default;
};
static_assert(sizeof(Header) == kTickHeaderSize);
static_assert(offsetof(Header, symbol) == 16 && offsetof(Header, digits) == 48 && offsetof(Header, tick_count) == 56 &&
              offsetof(Header, first_ns) == 64 && offsetof(Header, last_ns) == 72 && offsetof(Header, pad1) == 80);

// Checks a sample of the tick area against the header: an empty area needs
// zero first/last times; otherwise the first and last records and up to 97
// evenly spaced records in between must hold valid quotes in non-decreasing
// time order (order is compared between consecutive samples only). Files of
// up to 131 records are checked in full.
TbResult<void> validate_tick_sample(const Header& header, std::span<const Tick> ticks);

// Calls `visit` with every record index the sample check reads, in order:
// 0, the middle samples 1 + i * stride, then n - 1 (so a single record is
// visited twice).
void for_each_sampled_tick_index(std::uint64_t n, const std::function<void(std::uint64_t)>& visit);

// The quote rules shared by writers and the sample check: finite, positive,
// bid not above ask. NaN fails every comparison, hence the negated form.
inline bool quote_is_valid(const Tick& tick) {
  return tick.bid > 0 && tick.ask >= tick.bid && tick.ask < std::numeric_limits<double>::infinity();
}
// The error of a quote that is not valid: NonFiniteQuote or InvalidQuote.
TickBinError quote_error(const Tick& tick);
inline TbResult<void> check_quote(const Tick& tick) {
  if (quote_is_valid(tick)) return {};
  return unexpected(quote_error(tick));
}

class TickFile {
 public:
  // Opens and checks a tick file. Errors: Io, Truncated, InvalidHeader
  // ("file smaller than header", "empty file has non-zero first_ns/last_ns"),
  // BadMagic, UnknownVersion, and the quote and order errors of the sample.
  static TbResult<TickFile> open(const std::filesystem::path& path);

  const Header& header() const { return header_; }
  MarketDataMeta meta() const { return MarketDataMeta::from_header(header_); }
  std::uint64_t tick_count() const { return header_.tick_count; }
  bool empty() const { return header_.tick_count == 0; }
  std::span<const Tick> ticks() const { return ticks_; }
  // Length and modification time of the file this object mapped, taken when
  // it was opened (a later rewrite of the path does not change them).
  const fs::FileStamp& file_stamp() const { return stamp_; }
  // Nothing when `index` is out of range.
  std::optional<Tick> tick_at(std::uint64_t index) const {
    if (index >= ticks_.size()) return std::nullopt;
    return ticks_[static_cast<std::size_t>(index)];
  }
  // The index of the first tick at or after `time_ns` (std::partition_point
  // over the ticks): its probes read only the pages they land on, not the
  // read-ahead window a fault on the map would fetch for each.
  std::size_t lower_bound(std::int64_t time_ns) const;
  // lower_bound of `a` and of `b`, the two searches' reads overlapping.
  std::pair<std::size_t, std::size_t> lower_bounds(std::int64_t a, std::int64_t b) const;
  // Called before one pass in order over the ticks [first, end): when the
  // range is cold but for a few pages (those the open's check and the
  // searches read), drops those that do not lie in one run at the range's
  // start from the page cache, unmaps the range from this map, and away from
  // the file's start starts the read-ahead after the run, so that the kernel
  // reads the range ahead in large pieces. What any read returns is unchanged.
  // Returns whether every page of the range is in memory (a pass over it then
  // waits for no disk).
  bool prepare_pass(std::size_t first, std::size_t end) const;

 private:
  // A sampled record the open read: its index and time.
  struct Sample {
    std::uint64_t index;
    std::int64_t time_ns;
  };
  // The pages (first, end) the search for `target` is expected to probe, in
  // the search's order; none when the path is in memory already.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> cold_search_pages(std::int64_t target) const;

  fs::MappedFile map_;
  fs::File file_;
  Header header_;
  std::span<const Tick> ticks_;
  fs::FileStamp stamp_;
  // The records of the open's sample check, in index order (their times are
  // non-decreasing: the check passed).
  std::vector<Sample> samples_;
};

}  // namespace vd::tickbin
