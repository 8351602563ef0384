/*
 * Writes ticks to a temporary file and moves it over the target path only when finishing succeeds,
 * so a run that breaks off leaves the target as it was. Creation buffers a placeholder header,
 * appending checks and buffers a batch while the count and time range are kept in memory, and
 * finishing writes the real header. While out_ holds a value, the temporary file is still to be
 * removed.
 */
#include "tick_bin/tickbin_writer.hpp"

#include <cstring>

#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "storage_io.hpp"

namespace vd::tickbin {

TickbinWriter::TickbinWriter(std::filesystem::path path, std::filesystem::path temp, fs::File file)
    : path_(std::move(path)), temp_path_(std::move(temp)), out_(std::in_place, std::move(file), kBufferBytes) {}

TickbinWriter::~TickbinWriter() { abandon(); }

// Does nothing once out_ is empty, which keeps the destructor from acting after finish.
void TickbinWriter::abandon() {
  if (!out_) return;
  out_->file().close();
  out_.reset();
  (void)fs::remove_file(temp_path_);
}

TbResult<TickbinWriter> TickbinWriter::create(const std::filesystem::path& path, std::string_view symbol,
                                              std::uint32_t digits) {
  std::filesystem::path temp = atomic_temp_path(path, "tmp");
  auto file = fs::File::create_truncate(temp);
  if (!file) return unexpected(detail::io_error(file.error()));
  TickbinWriter writer(path, std::move(temp), std::move(file).value());
  // The writer already owns the temporary file, so this early return removes it through the
  // destructor.
  if (symbol.size() > kMaxSymbolBytes) return unexpected(TickBinError::symbol_too_long());
  std::memcpy(writer.header_.symbol.data(), symbol.data(), symbol.size());
  writer.header_.digits = digits;
  // The placeholder header reaches the file with the first buffer flush; the
  // real one is written over it by finish.
  if (auto r = writer.out_->write(detail::bytes_of(writer.header_)); !r) {
    return unexpected(detail::io_error(r.error()));
  }
  return writer;
}

TbResult<void> TickbinWriter::append_ticks(std::span<const Tick> ticks) {
  if (ticks.empty()) return {};
  if (!out_) return unexpected(TickBinError::io("writer is closed"));
  // The first tick of the file is compared with nothing: the last time
  // starts at the smallest value.
  std::int64_t previous = last_time_;
  // The whole batch is checked before any state changes, so a rejected batch adds nothing. Equal
  // times pass: after a last time of 100, the batch 100, 105, 103 fails at 103.
  for (const Tick& tick : ticks) {
    if (!quote_is_valid(tick)) [[unlikely]] return unexpected(quote_error(tick));
    if (tick.time_ns < previous) [[unlikely]] return unexpected(TickBinError::out_of_order(previous, tick.time_ns));
    previous = tick.time_ns;
  }
  if (header_.tick_count == 0) header_.first_ns = ticks.front().time_ns;
  header_.tick_count += ticks.size();
  header_.last_ns = ticks.back().time_ns;
  last_time_ = header_.last_ns;

  if (auto r = out_->write(std::as_bytes(ticks)); !r) return unexpected(detail::io_error(r.error()));
  bytes_since_sync_ = saturating_add<std::uint64_t>(bytes_since_sync_, ticks.size_bytes());
  if (bytes_since_sync_ >= kSyncEveryBytes) {
    // Flush first: sync can only cover bytes that have left the buffer.
    if (auto r = out_->flush(); !r) return unexpected(detail::io_error(r.error()));
    if (auto r = out_->file().sync(); !r) return unexpected(detail::io_error(r.error()));
    bytes_since_sync_ = 0;
  }
  return {};
}

TbResult<void> TickbinWriter::finish() && {
  if (!out_) return unexpected(TickBinError::io("writer is closed"));
  auto fail = [this](const fs::IoError& e) -> TbResult<void> {
    abandon();
    return unexpected(detail::io_error(e));
  };
  if (auto r = out_->flush(); !r) return fail(r.error());
  // The records are on the disk before the header that counts them.
  if (auto r = out_->file().sync(); !r) return fail(r.error());
  // Relies on the flush above: in a small file the placeholder may still have been in the buffer
  // until then.
  if (auto r = out_->file().write_all_at(detail::bytes_of(header_), 0); !r) return fail(r.error());
  if (auto r = out_->file().sync(); !r) return fail(r.error());
  out_->file().close();
  // From here abandon does nothing, so a failed replace has to remove the temporary file itself.
  out_.reset();
  if (auto r = atomic_replace(path_, temp_path_); !r) {
    (void)fs::remove_file(temp_path_);
    return unexpected(TickBinError::io(r.error()));
  }
  return {};
}

}  // namespace vd::tickbin
