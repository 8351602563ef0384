// MarketDataSource: the read-only view of one replay's ticks, over either a
// tick package (a folder with "manifest.json") or a single memory-mapped tick
// file. Copies share the underlying reader; the reader is released with the
// last copy. Every operation only reads, so a source may be shared by any
// number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickpack_reader.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

// True for a folder that holds a "manifest.json" entry, and for any path whose
// last component is "manifest.json" in any ASCII case (without looking at the disk).
bool has_manifest_json(const std::filesystem::path& path);

class MarketDataSource {
 public:
  // A tick package when has_manifest_json, otherwise a tick file.
  static TbResult<MarketDataSource> open(const std::filesystem::path& path);

  explicit MarketDataSource(std::shared_ptr<const TickPackReader> pack) : reader_(std::move(pack)) {}
  explicit MarketDataSource(std::shared_ptr<const TickFile> file) : reader_(std::move(file)) {}

  // "TickPack" or "TickBin" followed by a short description; for diagnostics.
  std::string debug_description() const;
  MarketDataMeta meta() const;
  std::uint64_t tick_count() const;
  // Nothing past the end, or for a tick whose block cannot be read.
  std::optional<Tick> tick_at(std::uint64_t index) const;
  // The first index whose time is not below `time_ns` (nanoseconds), or the
  // tick count when every tick is earlier.
  std::uint64_t seek_ms(std::int64_t time_ns) const;
  bool is_empty() const { return tick_count() == 0; }

  // The variant's reader, for callers that use it directly; null for the other.
  const TickPackReader* tick_pack() const;
  const TickFile* tick_file() const;
  // A shared handle to the tick file (keeps its mapping alive); null for a package.
  std::shared_ptr<const TickFile> shared_tick_file() const;

 private:
  std::variant<std::shared_ptr<const TickPackReader>, std::shared_ptr<const TickFile>> reader_;
};

}  // namespace vd::tickbin
