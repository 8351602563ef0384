#include "tick_bin/tick_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "common/utf8.hpp"
#include "storage_io.hpp"

namespace vd::tickbin {

MarketDataMeta MarketDataMeta::from_header(const Header& header) {
  MarketDataMeta meta;
  meta.format = MarketDataFormat::TickBin;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(header.symbol.data(), 0, header.symbol.size()));
  const std::size_t len = end == nullptr ? header.symbol.size() : static_cast<std::size_t>(end - header.symbol.data());
  const std::span<const std::uint8_t> bytes(header.symbol.data(), len);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (is_valid_utf8(text)) meta.symbol.assign(text);
  meta.digits = header.digits;
  meta.tick_count = header.tick_count;
  meta.first_ns = header.first_ns;
  meta.last_ns = header.last_ns;
  return meta;
}

TickBinError quote_error(const Tick& tick) {
  if (!std::isfinite(tick.bid) || !std::isfinite(tick.ask)) return TickBinError::non_finite_quote();
  return TickBinError::invalid_quote(tick.bid, tick.ask);
}

void for_each_sampled_tick_index(std::uint64_t n, const std::function<void(std::uint64_t)>& visit) {
  if (n == 0) return;
  visit(0);
  const std::uint64_t m = n < 2 ? 0 : n - 2;
  const std::uint64_t stride = m < 66 ? 1 : m / 65;
  const std::uint64_t middle = n == 1 ? 0 : (m + stride - 1) / stride;
  for (std::uint64_t i = 0; i < middle; ++i) visit(1 + i * stride);
  visit(n - 1);
}

namespace {

// The sample check over `n` records, each fetched by index (from the map, or
// read from the file so that opening a large file does not fault in pages
// scattered over all of it).
template <class Fetch>
TbResult<void> check_sample(const Header& header, std::uint64_t n, Fetch&& fetch) {
  if (n == 0) {
    if (header.first_ns != 0 || header.last_ns != 0) {
      return unexpected(TickBinError::invalid_header("empty file has non-zero first_ns/last_ns"));
    }
    return {};
  }
  TbResult<void> result;
  bool first = true;
  std::int64_t previous = 0;
  for_each_sampled_tick_index(n, [&](std::uint64_t index) {
    if (!result) return;
    TbResult<Tick> tick = fetch(index);
    if (!tick) {
      result = unexpected(std::move(tick).error());
      return;
    }
    if (!quote_is_valid(*tick)) {
      result = unexpected(quote_error(*tick));
      return;
    }
    if (!first && tick->time_ns < previous) {
      result = unexpected(TickBinError::out_of_order(previous, tick->time_ns));
      return;
    }
    first = false;
    previous = tick->time_ns;
  });
  return result;
}

}  // namespace

TbResult<void> validate_tick_sample(const Header& header, std::span<const Tick> ticks) {
  return check_sample(header, ticks.size(),
                      [&](std::uint64_t i) -> TbResult<Tick> { return ticks[static_cast<std::size_t>(i)]; });
}

TbResult<TickFile> TickFile::open(const std::filesystem::path& path) {
  auto opened = detail::map_storage_file(path, kTickHeaderSize, "file smaller than header");
  if (!opened) return unexpected(std::move(opened).error());
  TickFile file;
  file.map_ = std::move(opened->map);
  file.file_ = std::move(opened->file);
  const fs::File& fd = file.file_;
  // The header is read through the descriptor too: a first touch of the map
  // would read ahead a window of records the open does not need yet, and make
  // the sampled reads below wait behind it. When the header is not in memory
  // the file is taken for cold: the header tells which records are sampled,
  // but a writer leaves nothing after the last record, so the sampled records
  // of the count the file's length gives are asked for while the header is
  // read, rather than after (a header that counts otherwise only wastes them).
  iovec header_bytes{&file.header_, sizeof file.header_};
  std::optional<std::uint64_t> asked_for;
  if (::preadv2(fd.fd(), &header_bytes, 1, 0, RWF_NOWAIT) != static_cast<ssize_t>(kTickHeaderSize)) {
    asked_for = file.map_.size() < kTickHeaderSize ? 0 : (file.map_.size() - kTickHeaderSize) / kTickRecordSize;
    for_each_sampled_tick_index(*asked_for, [&](std::uint64_t i) {
      (void)::posix_fadvise(fd.fd(), static_cast<off_t>(kTickHeaderSize + i * kTickRecordSize),
                            static_cast<off_t>(kTickRecordSize), POSIX_FADV_WILLNEED);
    });
    auto read = fd.read_at(std::as_writable_bytes(std::span(&file.header_, 1)), 0);
    if (!read) return unexpected(detail::io_error(read.error()));
    if (*read != kTickHeaderSize) return unexpected(TickBinError::invalid_header("file smaller than header"));
  }
  const Header& h = file.header_;
  auto stamp = fd.stamp();
  if (!stamp) return unexpected(detail::io_error(stamp.error()));
  file.stamp_ = *stamp;
  if (h.magic != kTickMagic) return unexpected(TickBinError::bad_magic());
  if (h.version != kTickVersion) return unexpected(TickBinError::unknown_version(h.version));
  VD_TRY(detail::check_record_area(h.tick_count, kTickRecordSize, file.map_.size(), kTickHeaderSize));
  // The map starts on a page boundary and the records at offset 128, so the
  // records are suitably aligned for Tick.
  file.ticks_ = {reinterpret_cast<const Tick*>(file.map_.data() + kTickHeaderSize),
                 static_cast<std::size_t>(h.tick_count)};
  // The same check as validate_tick_sample over the mapped records, but the
  // sampled records are read through the descriptor of the mapped file. On a
  // cold file each read would wait for the disk in turn, so first every
  // sampled record that is already in memory is taken without waiting and the
  // pages of the others are all asked for at once, so that their waits overlap.
  // (Those asked for with the header are only read.)
  std::vector<std::optional<Tick>> ready;
  if (asked_for != h.tick_count) {
    ready.reserve(67);
    for_each_sampled_tick_index(h.tick_count, [&](std::uint64_t i) {
      Tick tick;
      const off_t at = static_cast<off_t>(kTickHeaderSize + i * kTickRecordSize);
      iovec v{&tick, sizeof tick};
      if (::preadv2(fd.fd(), &v, 1, at, RWF_NOWAIT) == static_cast<ssize_t>(sizeof tick)) {
        ready.emplace_back(tick);
      } else {
        ready.emplace_back();
        (void)::posix_fadvise(fd.fd(), at, static_cast<off_t>(kTickRecordSize), POSIX_FADV_WILLNEED);
      }
    });
  }
  std::size_t next = 0;
  file.samples_.reserve(67);
  VD_TRY(check_sample(h, h.tick_count, [&](std::uint64_t i) -> TbResult<Tick> {
    Tick tick;
    if (next < ready.size() && ready[next]) {
      tick = *ready[next++];
    } else {
      ++next;
      auto n = fd.read_at(std::as_writable_bytes(std::span(&tick, 1)), kTickHeaderSize + i * kTickRecordSize);
      if (!n) return unexpected(detail::io_error(n.error()));
      if (*n != sizeof(Tick)) return unexpected(TickBinError::invalid_header("file smaller than header"));
    }
    if (file.samples_.empty() || file.samples_.back().index != i) file.samples_.push_back({i, tick.time_ns});
    return tick;
  }));
  return file;
}

namespace {

// The steps of std::partition_point over the ticks for "time < target", one
// probe at a time, so that two searches can take turns.
struct PartitionSearch {
  std::int64_t target;
  std::size_t first = 0;
  std::size_t len;
  bool done() const { return len == 0; }
  std::size_t probe() const { return first + len / 2; }
  void step(std::span<const Tick> ticks) {
    const std::size_t half = len / 2;
    if (ticks[first + half].time_ns < target) {
      first += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
};

}  // namespace

std::size_t TickFile::lower_bound(std::int64_t time_ns) const { return lower_bounds(time_ns, time_ns).first; }

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> TickFile::cold_search_pages(std::int64_t target) const {
  // On a cold file each probe of a binary search waits for its own page, one
  // after another; asked for together, their waits overlap. Where
  // the search will go is not known before it is run, but if the records are
  // in time order its result lies between the two sampled records around
  // the target, near where the times between them put it. The probes the
  // search makes towards that point are asked for at once. It is only a
  // guess: the search itself still reads each record it compares, so a
  // wrong guess (records out of order, or times far from even) costs the
  // reads it asked for, never a different result.
  if (samples_.empty() || ticks_.empty()) return {};
  const auto after = std::partition_point(samples_.begin(), samples_.end(),
                                          [&](const Sample& x) { return x.time_ns < target; });
  std::size_t guess = 0;
  if (after == samples_.end()) {
    guess = ticks_.size();
  } else if (after != samples_.begin()) {
    const Sample& lo = *(after - 1);  // lo.time_ns < target <= hi.time_ns
    const Sample& hi = *after;
    const double part = (static_cast<double>(target) - static_cast<double>(lo.time_ns)) /
                        (static_cast<double>(hi.time_ns) - static_cast<double>(lo.time_ns));
    const double at = static_cast<double>(lo.index) + part * static_cast<double>(hi.index - lo.index);
    guess = static_cast<std::size_t>(std::clamp(at, static_cast<double>(lo.index + 1), static_cast<double>(hi.index)));
  }
  // The pages of the probes, in the search's order (a record may straddle two).
  constexpr std::uintptr_t kPage = 4096;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> pages;
  std::size_t first = 0;
  std::size_t len = ticks_.size();
  while (len > 0) {
    const std::size_t half = len / 2;
    const auto page = reinterpret_cast<std::uintptr_t>(ticks_.data() + first + half) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(ticks_.data() + first + half + 1) + kPage - 1) & ~(kPage - 1);
    if (pages.empty() || pages.back().first != page) pages.emplace_back(page, end);
    if (first + half < guess) {
      first += half + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  if (pages.empty()) return pages;
  // The first and the last probe's pages in memory: the search has been this
  // way before, or the file is warm. Asking again for pages in memory costs
  // more than the search over them. The last alone does not tell: near either
  // end of the file it is a page the open read (the header's, the last
  // record's), however cold the rest of the way is.
  const auto in_memory = [](std::uintptr_t page) {
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(page), kPage, &resident) == 0 && (resident & 1) != 0;
  };
  if (in_memory(pages.back().first) && in_memory(pages.front().first)) pages.clear();
  return pages;
}

std::pair<std::size_t, std::size_t> TickFile::lower_bounds(std::int64_t a, std::int64_t b) const {
  // A fault on the map reads ahead a window around it (megabytes on some
  // disks), which a binary search over a cold file would pay at every probe.
  // During the searches the map reads only the pages a probe lands on. The
  // advice covers only the searches; a concurrent sequential reader of the
  // same map reads without read-ahead meanwhile, which costs time, not bytes.
  // The two searches take turns, and the page of one's next probe is asked
  // for while the other's is read, so that their reads of a cold file
  // overlap. When both searches' ways are in memory there is nothing to read,
  // and the advice is left out: each piece of it waits on the map's lock for
  // the threads that fault on or unmap memory meanwhile.
  constexpr std::uintptr_t kPage = 4096;
  void* base = const_cast<std::byte*>(map_.data());
  bool advise = false;
  if (ticks_.size_bytes() > (std::size_t{1} << 20)) {
    const auto cold_a = cold_search_pages(a);
    const auto cold_b = b != a ? cold_search_pages(b) : decltype(cold_a){};
    advise = !cold_a.empty() || !cold_b.empty();
    if (advise) {
      (void)::madvise(base, map_.size(), MADV_RANDOM);
      for (const auto* pages : {&cold_a, &cold_b}) {
        for (const auto& [page, end] : *pages) (void)::madvise(reinterpret_cast<void*>(page), end - page, MADV_WILLNEED);
      }
    }
  }
  PartitionSearch one{a, 0, ticks_.size()};
  PartitionSearch two{b, 0, a == b ? 0 : ticks_.size()};
  const auto address = [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(ticks_.data() + i); };
  while (!one.done() || !two.done()) {
    if (advise && !one.done() && !two.done()) {
      const std::uintptr_t from = address(two.probe()) & ~(kPage - 1);
      const std::uintptr_t to = (address(two.probe() + 1) + kPage - 1) & ~(kPage - 1);
      if (from != (address(one.probe()) & ~(kPage - 1))) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_WILLNEED);
      }
    }
    if (!one.done()) one.step(ticks_);
    if (!two.done()) two.step(ticks_);
  }
  if (advise) (void)::madvise(base, map_.size(), MADV_NORMAL);
  return {one.first, a == b ? one.first : two.first};
}

bool TickFile::prepare_pass(std::size_t first, std::size_t end) const {
  // The kernel reads a file ahead in windows that grow, and so do the pieces of
  // memory it reads them into, while each window finds the pages it covers
  // missing. A page already in the cache inside a window stops it there: the
  // rest of that window is read in single pages and the next windows start again
  // from small pieces. On a cold file the few dozen pages the sample check and
  // the binary searches read would leave the pass reading the whole range in
  // small pieces, each with its own page faults, so those pages are dropped,
  // over the range and a window past its end (the kernel reads about that far
  // past the pass). The pages at the range's start that are in the cache without
  // a gap stay: at the start of the file they are the window the open's first
  // read of the header brought in, and its mark starts the growing windows once
  // the pass faults on it. They are unmapped from this map, so that a search's
  // probe that mapped one of them does not hide the mark from the pass. Only a
  // range that is cold but for a few pages is touched: a warm range, or one
  // another reader is bringing in, stays as it is.
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kMinPages = 1024;             // 4 MiB: a shorter pass reads ahead in one window anyway
  constexpr std::size_t kPastEnd = std::size_t{8} << 20;  // the largest read-ahead window of common disks
  constexpr std::size_t kMostIsolated = 256;          // the open and two searches leave about 100
  end = std::min(end, ticks_.size());
  if (first >= end || file_.fd() < 0) return false;
  const auto base = reinterpret_cast<std::uintptr_t>(map_.data());
  const std::uintptr_t map_end = (base + map_.size() + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(ticks_.data() + first) & ~(kPage - 1);
  const std::uintptr_t range_end = (reinterpret_cast<std::uintptr_t>(ticks_.data() + end) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = std::min(reinterpret_cast<std::uintptr_t>(ticks_.data() + end) + kPastEnd, map_end) &
                            ~(kPage - 1);
  if (to <= from || (to - from) / kPage < kMinPages) return false;
  std::vector<unsigned char> resident((to - from) / kPage);
  if (::mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return false;
  const std::size_t range_pages = std::min(resident.size(), (range_end - from) / kPage);
  std::size_t cached = 0;
  std::size_t cached_in_range = 0;
  for (std::size_t i = 0; i < resident.size(); ++i) {
    cached += resident[i] & 1;
    if (i + 1 == range_pages) cached_in_range = cached;
  }
  if (cached == 0) return false;
  if (cached > kMostIsolated) return cached_in_range == range_pages;
  // Unmapping is harmless on a shared read-only map (a later touch maps the
  // page again), and so is dropping the pages only this map held. Pages
  // mapped elsewhere, or dirty, are not dropped.
  const auto leading = static_cast<std::size_t>(
      std::find_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }) - resident.begin());
  const std::uintptr_t kept = from + leading * kPage;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  if (kept < to) {
    (void)::posix_fadvise(file_.fd(), static_cast<off_t>(kept - base), static_cast<off_t>(to - kept),
                          POSIX_FADV_DONTNEED);
  }
  // Away from the file's start no read has left a marked window at the range,
  // and the pass's first fault past the run would read around that page
  // instead (half a window before the range too, in small pieces). The kernel
  // starts a growing window at a missing page when the file's last read ended
  // next to it: one read ends where the run ends (in memory, it waits for
  // nothing), and one that may not wait asks for the page after it.
  if (from != base && leading > 0 && kept < range_end) {
    std::byte last{};
    iovec one{&last, 1};
    if (::preadv2(file_.fd(), &one, 1, static_cast<off_t>(kept - base - 1), RWF_NOWAIT) == 1) {
      (void)::preadv2(file_.fd(), &one, 1, static_cast<off_t>(kept - base), RWF_NOWAIT);
    }
  }
  return false;
}

}  // namespace vd::tickbin
