#include "tick_bin/tickpack_reader.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/checked.hpp"
#include "tick_bin/manifest.hpp"

namespace vd::tickbin {

// Decoded zstd blocks of all chunks of one reader. Each chunk keeps at most
// kDecodedBlocksPerChunk entries in least-recently-used order; when the total
// would pass the byte cap, the least recently used entry of any chunk leaves.
class DecodedBlockCache {
 public:
  using Payload = std::shared_ptr<const DecodedV4Block>;

  DecodedBlockCache(std::uint64_t cap, std::size_t chunks) : cap_(cap), per_chunk_(chunks) {}

  Payload find(std::size_t chunk, std::uint32_t block_id) {
    std::lock_guard lock(mu_);
    auto& entries = per_chunk_[chunk];
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].block_id == block_id) {
        if (i + 1 == entries.size()) {  // already the most recent
          entries[i].last_use = ++clock_;
          return entries[i].payload;
        }
        Entry e = std::move(entries[i]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        e.last_use = ++clock_;
        entries.push_back(std::move(e));
        return entries.back().payload;
      }
    }
    return nullptr;
  }

  // Stores a freshly decoded block (or returns the copy another thread stored
  // meanwhile). A block larger than the whole cap is served but not kept.
  Payload insert(std::size_t chunk, std::uint32_t block_id, DecodedV4Block&& block) {
    auto payload = std::make_shared<const DecodedV4Block>(std::move(block));
    const std::uint64_t size = payload->bytes();
    std::lock_guard lock(mu_);
    auto& entries = per_chunk_[chunk];
    for (Entry& e : entries) {
      if (e.block_id == block_id) {
        e.last_use = ++clock_;
        return e.payload;
      }
    }
    if (size > cap_) return payload;
    if (entries.size() >= kDecodedBlocksPerChunk) evict(chunk, 0);
    while (total_ + size > cap_ && evict_oldest()) {
    }
    total_ += size;
    entries.push_back(Entry{block_id, payload, ++clock_});
    return payload;
  }

  bool keeps(std::uint64_t bytes) const { return bytes <= cap_; }

  // Whether the block is kept, leaving the use order as it is.
  bool holds(std::size_t chunk, std::uint32_t block_id) const {
    std::lock_guard lock(mu_);
    const auto& entries = per_chunk_[chunk];
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.block_id == block_id; });
  }

  std::vector<std::uint32_t> block_ids(std::size_t chunk) const {
    std::lock_guard lock(mu_);
    std::vector<std::uint32_t> ids;
    for (const Entry& e : per_chunk_.at(chunk)) ids.push_back(e.block_id);
    return ids;
  }

  std::uint64_t total() const {
    std::lock_guard lock(mu_);
    return total_;
  }

 private:
  struct Entry {
    std::uint32_t block_id = 0;
    Payload payload;
    std::uint64_t last_use = 0;
  };

  void evict(std::size_t chunk, std::size_t i) {
    auto& entries = per_chunk_[chunk];
    total_ -= entries[i].payload->bytes();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  }

  bool evict_oldest() {
    std::size_t best_chunk = 0;
    std::uint64_t best_use = ~std::uint64_t{0};
    bool found = false;
    for (std::size_t c = 0; c < per_chunk_.size(); ++c) {
      // Entries are in use order, so the front is the oldest of its chunk.
      if (!per_chunk_[c].empty() && per_chunk_[c].front().last_use < best_use) {
        best_use = per_chunk_[c].front().last_use;
        best_chunk = c;
        found = true;
      }
    }
    if (found) evict(best_chunk, 0);
    return found;
  }

  mutable std::mutex mu_;
  std::uint64_t cap_;
  std::uint64_t total_ = 0;
  std::uint64_t clock_ = 0;
  std::vector<std::vector<Entry>> per_chunk_;
};

// Decodes the zstd blocks that follow the one a read in order has just
// entered (decompression and the rows both) on threads of their own, while the
// reading thread reads the rows of the block it is in: a read in order then
// mostly takes finished blocks instead of decoding each in turn. Up to
// kPrefetchBlocks blocks are asked for ahead, worked on by kThreads threads; a
// reader that would wait for a block being decoded decodes the next asked
// block meanwhile, so that threads the machine is slow to run cost no more
// than reading without them. The threads serve every reader of the process
// (started on the first ask, detached, never destroyed), so that their
// buffers and zstd contexts stay warm from one reader to the next. Asks and
// finished blocks beyond kPrefetchBlocks push out the oldest; a finished
// block waits until its reader takes it. A block that fails to decompress is
// left to the reading thread, which tries it as it would without this. The
// rows are the same either way, and they enter the reader's cache of decoded
// blocks only when the reader takes them, in the order it reads them.
class BlockPrefetcher {
 public:
  static constexpr std::size_t kPrefetchBlocks = 3;
  static constexpr std::size_t kThreads = 2;
  // Smaller payloads decompress in about the time it takes to hand a block
  // from one thread to the other: they are read on the reading thread alone.
  static constexpr std::uint64_t kMinPayloadBytes = std::uint64_t{128} << 10;
  // Larger ones are left to the reading thread too, so that the few payload
  // buffers kept here stay small.
  static constexpr std::uint64_t kMaxPayloadBytes = std::uint64_t{16} << 20;
  static constexpr const char* kThreadName = "tarvik-pack-rd";

  static BlockPrefetcher& instance() {
    static auto* prefetcher = new BlockPrefetcher;  // never destroyed: its threads may outlive static objects
    return *prefetcher;
  }

  // Asks for the rows of `block` of chunk `chunk_index` of reader `owner`;
  // both stay alive until the owner's forget.
  void ask(std::uint64_t owner, std::size_t chunk_index, const TickPackV4Chunk& chunk, const TickPackV4Block& block) {
    {
      std::lock_guard lock(mu_);
      const Key key{owner, chunk_index, block.block_id};
      if (has(working_, key) || has(asked_, key) || has(done_, key)) return;
      if (asked_.size() >= kPrefetchBlocks) asked_.erase(asked_.begin());
      asked_.push_back(Job{key, &chunk, &block});
      if (!started_) {
        started_ = true;
        for (std::size_t t = 0; t < kThreads; ++t) {
          std::thread([this] {
            ::pthread_setname_np(::pthread_self(), kThreadName);
            std::unique_lock held(mu_);
            for (;;) {
              wake_.wait(held, [&] { return !asked_.empty(); });
              run_one(held);
            }
          }).detach();
        }
      }
    }
    wake_.notify_one();
  }

  // The rows of block `block_id` of chunk `chunk_index` of reader `owner`
  // when they were asked for. Nothing when they were not or the block failed;
  // an ask for it that has not started is dropped, the caller decoding it
  // itself.
  std::shared_ptr<DecodedV4Block> take(std::uint64_t owner, std::size_t chunk_index, std::uint32_t block_id) {
    const Key key{owner, chunk_index, block_id};
    std::unique_lock lock(mu_);
    std::erase_if(asked_, [&](const Job& j) { return j.key == key; });
    while (has(working_, key)) {
      if (!asked_.empty()) {
        run_one(lock);
      } else {
        finished_.wait(lock);
      }
    }
    auto it = std::find_if(done_.begin(), done_.end(), [&](const Done& d) { return d.key == key; });
    if (it == done_.end()) return nullptr;
    std::shared_ptr<DecodedV4Block> rows = std::move(it->rows);
    done_.erase(it);
    return rows;
  }

  // Drops everything asked for `owner`, waiting for its blocks being
  // decoded: afterwards no thread reads the owner's chunks for it.
  void forget(std::uint64_t owner) {
    std::unique_lock lock(mu_);
    std::erase_if(asked_, [&](const Job& j) { return j.key.owner == owner; });
    finished_.wait(lock, [&] {
      return std::none_of(working_.begin(), working_.end(), [&](const Job& j) { return j.key.owner == owner; });
    });
    std::erase_if(done_, [&](const Done& d) { return d.key.owner == owner; });
    if (asked_.empty() && working_.empty() && done_.empty()) spare_.clear();  // an idle process holds no payloads
  }

 private:
  BlockPrefetcher() = default;

  struct Key {
    std::uint64_t owner = 0;
    std::size_t chunk = 0;
    std::uint32_t block = 0;
    bool operator==(const Key&) const = default;
  };
  struct Job {
    Key key;
    const TickPackV4Chunk* chunk;
    const TickPackV4Block* block;
  };
  struct Done {
    Key key;
    std::shared_ptr<DecodedV4Block> rows;  // nothing: the block failed
  };

  template <class Items>
  static bool has(const Items& items, const Key& key) {
    return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.key == key; });
  }

  // Decodes the oldest asked block, the lock released meanwhile.
  void run_one(std::unique_lock<std::mutex>& lock) {
    const Job job = asked_.front();
    asked_.erase(asked_.begin());
    working_.push_back(job);
    std::vector<std::byte> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    std::shared_ptr<DecodedV4Block> rows;
    if (const auto payload = decode_v4_zstd_payload_into(*job.chunk, *job.block, buffer)) {
      rows = std::make_shared<DecodedV4Block>(decode_v4_block(*job.block, *payload, job.chunk->price_scale));
    }
    lock.lock();
    if (spare_.size() < kThreads + 1) spare_.push_back(std::move(buffer));
    if (done_.size() >= kPrefetchBlocks) done_.erase(done_.begin());
    done_.push_back(Done{job.key, std::move(rows)});
    std::erase_if(working_, [&](const Job& j) { return j.key == job.key; });
    finished_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable wake_;      // an ask
  std::condition_variable finished_;  // a block decoded
  bool started_ = false;
  std::vector<Job> asked_;    // oldest first
  std::vector<Job> working_;  // being decoded, by a thread of this or a reader
  std::vector<Done> done_;    // oldest first
  std::vector<std::vector<std::byte>> spare_;  // buffers to decompress into
};

TickPackReader::TickPackReader(TickPackReader&&) noexcept = default;
TickPackReader& TickPackReader::operator=(TickPackReader&& other) noexcept {
  if (this != &other) {
    forget_prefetch();  // the prefetch thread may read the chunks about to go
    id_ = other.id_;
    manifest_path_ = std::move(other.manifest_path_);
    meta_ = std::move(other.meta_);
    chunks_ = std::move(other.chunks_);
    prefix_counts_ = std::move(other.prefix_counts_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}
TickPackReader::~TickPackReader() { forget_prefetch(); }

void TickPackReader::forget_prefetch() {
  // A moved-from reader holds no chunks (and shares its id with the reader
  // that took them): it has nothing to let go of.
  if (id_ != 0 && !chunks_.empty()) BlockPrefetcher::instance().forget(id_);
}

TbResult<void> check_chunk_order(const std::vector<TickPackChunk>& sorted) {
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string& id = chunk_id(sorted[i]);
    if (chunk_first_ns(sorted[i]) > chunk_last_ns(sorted[i])) {
      return unexpected(TickBinError::invalid_tickpack("chunk " + id + " firstNs after lastNs"));
    }
    if (i > 0 && chunk_first_ns(sorted[i]) < chunk_last_ns(sorted[i - 1])) {
      return unexpected(TickBinError::invalid_tickpack("chunk " + id + " overlaps or is out of order"));
    }
  }
  return {};
}

TbResult<TickPackReader> TickPackReader::open(const std::filesystem::path& path, TickPackReaderOptions options) {
  const std::filesystem::path manifest_file = tickbin::manifest_path(path);
  auto manifest = Manifest::read(manifest_file);
  if (!manifest) return unexpected(std::move(manifest).error());
  VD_TRY(manifest->validate());
  auto columnar = manifest->is_columnar();
  if (!columnar) return unexpected(std::move(columnar).error());
  if (!manifest_file.has_filename() || manifest_file == manifest_file.root_path()) {
    return unexpected(TickBinError::invalid_tickpack("manifest has no parent directory"));
  }
  const std::filesystem::path dir = manifest_file.parent_path();

  static std::atomic<std::uint64_t> next_id{1};
  TickPackReader reader;
  reader.id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  reader.manifest_path_ = manifest_file;
  reader.chunks_.reserve(manifest->chunks.size());
  for (const ManifestChunk& entry : manifest->chunks) {
    auto chunk = open_tickpack_chunk(dir, *manifest, entry, *columnar);
    if (!chunk) return unexpected(std::move(chunk).error());
    reader.chunks_.push_back(std::move(chunk).value());
  }
  std::stable_sort(reader.chunks_.begin(), reader.chunks_.end(),
                   [](const TickPackChunk& a, const TickPackChunk& b) { return chunk_first_ns(a) < chunk_first_ns(b); });
  VD_TRY(check_chunk_order(reader.chunks_));
  reader.prefix_counts_.reserve(reader.chunks_.size() + 1);
  reader.prefix_counts_.push_back(0);
  for (const TickPackChunk& c : reader.chunks_) {
    auto sum = checked_add(reader.prefix_counts_.back(), chunk_tick_count(c));
    if (!sum) return unexpected(TickBinError::invalid_tickpack("tickpack record count overflows usize"));
    reader.prefix_counts_.push_back(*sum);
  }
  reader.meta_.format = MarketDataFormat::TickPack;
  reader.meta_.symbol = manifest->symbol;
  reader.meta_.digits = manifest->digits;
  reader.meta_.tick_count = reader.prefix_counts_.back();
  reader.meta_.first_ns = chunk_first_ns(reader.chunks_.front());
  reader.meta_.last_ns = chunk_last_ns(reader.chunks_.back());
  reader.cache_ = std::make_unique<DecodedBlockCache>(options.decoded_cache_bytes, reader.chunks_.size());
  return reader;
}

bool TickPackReader::decodes_whole(const TickPackV4Block& block) const {
  // Decoding every row costs about as much as decompressing: worth it only for a block that stays.
  return cache_->keeps(saturating_mul(block.tick_count, std::uint64_t{sizeof(Tick)}));
}

TickPackReader::Decoded TickPackReader::zstd_block(std::size_t chunk_index, const TickPackV4Chunk& chunk,
                                                   const TickPackV4Block& block, bool in_order) const {
  if (auto hit = cache_->find(chunk_index, block.block_id)) return hit;
  // The payload lives only until its rows are decoded: one buffer per thread
  // serves every block, so a first read of a pack does not fault in fresh
  // memory for each block's payload.
  thread_local std::vector<std::byte> payload;
  std::shared_ptr<DecodedV4Block> ahead = BlockPrefetcher::instance().take(id_, chunk_index, block.block_id);
  if (in_order) prefetch_next(chunk_index, chunk, block);
  if (ahead) return cache_->insert(chunk_index, block.block_id, std::move(*ahead));
  const auto decoded = decode_v4_zstd_payload_into(chunk, block, payload);
  if (!decoded) return nullptr;  // nothing cached: the next read tries again
  return cache_->insert(chunk_index, block.block_id, decode_v4_block(block, *decoded, chunk.price_scale));
}

void TickPackReader::prefetch_next(std::size_t chunk_index, const TickPackV4Chunk& chunk,
                                   const TickPackV4Block& block) const {
  std::size_t k = chunk_index;
  const TickPackV4Chunk* in = &chunk;
  std::size_t at = static_cast<std::size_t>(&block - chunk.blocks.data());
  // Blocks the reading thread decodes on its own (small ones, such as a
  // chunk's last, or plain ones) are passed over, so that the blocks after
  // them are asked for in time too.
  std::size_t asked = 0;
  for (std::size_t ahead = 0; ahead < 2 * BlockPrefetcher::kPrefetchBlocks && asked < BlockPrefetcher::kPrefetchBlocks;
       ++ahead) {
    if (at + 1 < in->blocks.size()) {
      ++at;
    } else {  // the next chunk's first block
      if (k + 1 >= chunks_.size()) return;
      in = std::get_if<TickPackV4Chunk>(&chunks_[++k]);
      if (in == nullptr || in->blocks.empty()) return;
      at = 0;
    }
    const TickPackV4Block& next = in->blocks[at];
    if (next.payload_compression != V4PayloadCompression::Zstd || !decodes_whole(next) ||
        next.uncompressed_payload_bytes < BlockPrefetcher::kMinPayloadBytes ||
        next.uncompressed_payload_bytes > BlockPrefetcher::kMaxPayloadBytes) {
      continue;
    }
    ++asked;
    if (!cache_->holds(k, next.block_id)) BlockPrefetcher::instance().ask(id_, k, *in, next);
  }
}

namespace {

// The block holding chunk-local row `local`, or nullptr.
const TickPackV4Block* block_of(const TickPackV4Chunk& chunk, std::uint64_t local) {
  auto it = std::upper_bound(chunk.blocks.begin(), chunk.blocks.end(), local,
                             [](std::uint64_t i, const TickPackV4Block& b) { return i < saturating_add(b.tick_offset, b.tick_count); });
  if (it == chunk.blocks.end() || local < it->tick_offset) return nullptr;
  return &*it;
}

// First row in [0, n) whose time is at or after t; unreadable rows count as at or after.
template <class TimeOf>
std::uint64_t lower_bound_rows(std::uint64_t n, std::int64_t t, TimeOf time_of) {
  std::uint64_t lo = 0, hi = n;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::optional<std::int64_t> time = time_of(mid);
    if (time && *time < t) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The block this thread read last, for tick_at: consecutive indices skip both
// binary searches and, for a zstd block, the shared cache.
thread_local HeldBlock t_held;

// What tick_at reads inline of t_held, which keeps those rows alive.
detail::HeldRows rows_of(const HeldBlock& held) {
  if (!held.decoded || !held.decoded->status.empty()) return {};
  return {held.reader_id, held.begin, std::min<std::uint64_t>(held.end - held.begin, held.decoded->rows.size()),
          held.decoded->rows.data()};
}
}  // namespace

constinit thread_local detail::HeldRows detail::t_held_rows;

// Reads a row of the held block; a zstd block's decoded rows come from the
// shared cache and stay held for the next rows (a block that failed to
// decompress is tried again on the next read).
std::optional<Tick> TickPackReader::read_columnar(HeldBlock& held, const TickPackV4Chunk& chunk,
                                                  std::uint64_t row) const {
  const TickPackV4Block& block = *held.block;
  if (block.payload_compression == V4PayloadCompression::Zstd) {
    if (!decodes_whole(block)) {
      auto payload = decode_v4_zstd_payload(chunk, block);
      if (!payload) return std::nullopt;
      held.payload = std::make_shared<const std::vector<std::byte>>(std::move(*payload));
      return decode_v4_row(block, *held.payload, row, chunk.price_scale);
    }
    // A read that enters the block at its first row is taken for a read in
    // order, which will want the next block soon.
    held.decoded = zstd_block(held.chunk, chunk, block, row == 0);
    if (!held.decoded) return std::nullopt;
    return held.decoded->row(row);
  }
  const auto plain = v4_plain_payload(chunk, block);
  if (!plain) return std::nullopt;
  return decode_v4_row(block, *plain, row, chunk.price_scale);
}

std::optional<Tick> TickPackReader::tick_at_elsewhere(std::uint64_t index) const {
  std::optional<Tick> tick = read_held(t_held, index);
  detail::t_held_rows = rows_of(t_held);
  return tick;
}

std::optional<Tick> TickPackReader::read_held(HeldBlock& held, std::uint64_t index) const {
  // A held range lies within the ticks, so the range check covers the count.
  if (held.decoded && held.reader_id == id_ && index >= held.begin && index < held.end) [[likely]] {
    return held.decoded->row(index - held.begin);
  }
  return read_unheld(held, index);
}

__attribute__((noinline)) std::optional<Tick> TickPackReader::read_unheld(HeldBlock& held, std::uint64_t index) const {
  if (index >= meta_.tick_count) return std::nullopt;
  if (held.reader_id == id_ && index >= held.begin && index < held.end) {
    if (held.decoded) return held.decoded->row(index - held.begin);
    const auto& chunk = std::get<TickPackV4Chunk>(chunks_[held.chunk]);
    if (held.payload) return decode_v4_row(*held.block, *held.payload, index - held.begin, chunk.price_scale);
    return read_columnar(held, chunk, index - held.begin);
  }
  const auto k = static_cast<std::size_t>(
      std::upper_bound(prefix_counts_.begin(), prefix_counts_.end(), index) - prefix_counts_.begin() - 1);
  const std::uint64_t local = index - prefix_counts_[k];
  if (const auto* row = std::get_if<TickPackV3Chunk>(&chunks_[k])) return read_v3_tick(*row, local);
  const auto& chunk = std::get<TickPackV4Chunk>(chunks_[k]);
  if (local >= chunk.tick_count) return std::nullopt;
  const TickPackV4Block* block = block_of(chunk, local);
  if (block == nullptr) return std::nullopt;
  const std::uint64_t r = local - block->tick_offset;
  const std::uint64_t begin = index - r;
  const std::uint64_t end = saturating_add(begin, std::min(block->tick_count, chunk.tick_count - block->tick_offset));
  held = {id_, k, block, begin, end, nullptr, nullptr};
  return read_columnar(held, chunk, r);
}

std::uint64_t TickPackReader::seek_in_chunk(std::size_t k, std::int64_t t) const {
  if (const auto* row = std::get_if<TickPackV3Chunk>(&chunks_[k])) {
    return lower_bound_rows(row->tick_count, t, [&](std::uint64_t i) { return read_v3_time(*row, i); });
  }
  const auto& chunk = std::get<TickPackV4Chunk>(chunks_[k]);
  auto it = std::partition_point(chunk.blocks.begin(), chunk.blocks.end(),
                                 [&](const TickPackV4Block& b) { return b.max_ts < t; });
  if (it == chunk.blocks.end()) return chunk.tick_count;
  const TickPackV4Block& block = *it;
  if (block.payload_compression == V4PayloadCompression::Zstd && !decodes_whole(block)) {
    const auto payload = decode_v4_zstd_payload(chunk, block);
    if (!payload) return block.tick_offset;
    return block.tick_offset +
           lower_bound_rows(block.tick_count, t, [&](std::uint64_t r) { return decode_v4_time(block, *payload, r); });
  }
  if (block.payload_compression == V4PayloadCompression::Zstd) {
    const Decoded decoded = zstd_block(k, chunk, block, false);
    if (!decoded) return block.tick_offset;  // every row unreadable: all count as at or after
    return block.tick_offset + lower_bound_rows(block.tick_count, t, [&](std::uint64_t r) { return decoded->time(r); });
  }
  const auto plain = v4_plain_payload(chunk, block);
  if (!plain) return block.tick_offset;
  return block.tick_offset +
         lower_bound_rows(block.tick_count, t, [&](std::uint64_t r) { return decode_v4_time(block, *plain, r); });
}

std::uint64_t TickPackReader::seek_ms(std::int64_t time_ns) const {
  if (chunks_.empty()) return 0;
  auto it = std::partition_point(chunks_.begin(), chunks_.end(),
                                 [&](const TickPackChunk& c) { return chunk_last_ns(c) < time_ns; });
  if (it == chunks_.end()) return meta_.tick_count;
  const auto k = static_cast<std::size_t>(it - chunks_.begin());
  return prefix_counts_[k] + seek_in_chunk(k, time_ns);
}

std::vector<std::uint32_t> TickPackReader::cached_blocks(std::size_t chunk_index) const {
  return cache_->block_ids(chunk_index);
}

std::uint64_t TickPackReader::cached_bytes() const { return cache_->total(); }

Result<void, std::string> open_tickpack_checked(const std::filesystem::path& path) {
  auto reader = TickPackReader::open(path);
  if (!reader) return unexpected("DATA_CENTER.TICKPACK_INVALID: " + reader.error().display());
  return {};
}

}  // namespace vd::tickbin
