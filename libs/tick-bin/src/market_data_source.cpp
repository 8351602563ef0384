/*
 * Puts one interface over two kinds of tick storage, a package with a manifest and a single tick
 * file. open() chooses the reader from the path and keeps it behind a shared pointer to const. The
 * queries ask tick_pack() first and otherwise use tick_file() without a null check, so they depend
 * on one of the two being set.
 */
#include "tick_bin/market_data_source.hpp"

#include <system_error>

namespace vd::tickbin {

bool has_manifest_json(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    // Any entry of that name counts, whatever its kind.
    std::error_code inner;
    if (std::filesystem::exists(path / kManifestFileName, inner)) return true;
  }
  const std::string name = path.filename().string();
  // Equal lengths also keep the index into kManifestFileName in range below.
  if (name.size() != kManifestFileName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only the given name is lowered, so kManifestFileName has to be in lower case itself.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kManifestFileName[i]) return false;
  }
  return true;
}

TbResult<MarketDataSource> MarketDataSource::open(const std::filesystem::path& path) {
  // The system would read the path only up to the NUL, while the names made
  // from it (bar caches, records) keep the rest.
  if (path.native().find('\0') != std::string::npos) {
    return unexpected(TickBinError::io("path contains a NUL character"));
  }
  // The name alone is enough, so a missing file with the manifest's name is still handed to the
  // package reader.
  if (has_manifest_json(path)) {
    auto pack = TickPackReader::open(path);
    if (!pack) return unexpected(std::move(pack).error());
    return MarketDataSource(std::make_shared<const TickPackReader>(std::move(pack).value()));
  }
  auto file = TickFile::open(path);
  if (!file) return unexpected(std::move(file).error());
  return MarketDataSource(std::make_shared<const TickFile>(std::move(file).value()));
}

std::string MarketDataSource::debug_description() const {
  if (const TickPackReader* p = tick_pack()) {
    return "TickPack(" + p->manifest_path().string() + ", " + std::to_string(p->chunks().size()) + " chunks, " +
           std::to_string(p->tick_count()) + " ticks)";
  }
  const TickFile* f = tick_file();
  return "TickBin(" + std::to_string(f->tick_count()) + " ticks)";
}

MarketDataMeta MarketDataSource::meta() const {
  if (const TickPackReader* p = tick_pack()) return p->meta();
  MarketDataMeta m = tick_file()->meta();
  m.format = MarketDataFormat::TickBin;
  return m;
}

std::uint64_t MarketDataSource::tick_count() const {
  if (const TickPackReader* p = tick_pack()) return p->tick_count();
  return tick_file()->tick_count();
}

std::optional<Tick> MarketDataSource::tick_at(std::uint64_t index) const {
  if (const TickPackReader* p = tick_pack()) return p->tick_at(index);
  return tick_file()->tick_at(index);
}

// For a tick file, the index of the first tick at or after time_ns, or the tick count when there
// is none. The ticks must be in time order.
std::uint64_t MarketDataSource::seek_ms(std::int64_t time_ns) const {
  if (const TickPackReader* p = tick_pack()) return p->seek_ms(time_ns);
  const auto ticks = tick_file()->ticks();
  std::uint64_t size = ticks.size();
  if (size == 0) return 0;
  std::uint64_t base = 0;
  // For times 10, 20, 30, 40 and a target of 25, base stays 0 at 30, then moves to 1 at 20. The
  // final comparison adds one, giving index 2.
  while (size > 1) {
    const std::uint64_t half = size / 2;
    if (ticks[base + half].time_ns < time_ns) base += half;
    size -= half;
  }
  return base + (ticks[base].time_ns < time_ns ? 1 : 0);
}

const TickPackReader* MarketDataSource::tick_pack() const {
  const auto* p = std::get_if<std::shared_ptr<const TickPackReader>>(&reader_);
  return p != nullptr ? p->get() : nullptr;
}

const TickFile* MarketDataSource::tick_file() const {
  const auto* f = std::get_if<std::shared_ptr<const TickFile>>(&reader_);
  return f != nullptr ? f->get() : nullptr;
}

// The caller shares ownership, so the file outlives this source if need be; the plain pointer from
// tick_file() gives no such hold.
std::shared_ptr<const TickFile> MarketDataSource::shared_tick_file() const {
  const auto* f = std::get_if<std::shared_ptr<const TickFile>>(&reader_);
  return f != nullptr ? *f : nullptr;
}

}  // namespace vd::tickbin
