// Writes one tick file. Records are checked (finite positive quotes, bid not
// above ask, times never decreasing) before anything is written, collected in
// a 1 MiB buffer and flushed to disk once per 256 MiB appended.
//
// The file is built under a temporary sibling name and only `finish` puts it
// in place (data synced, header written and synced, renamed, folder synced).
// Until then the final path keeps whatever it held before: a killed or
// abandoned writer never leaves a final file that reads as an empty source,
// and a reader that has the previous file mapped keeps reading it intact.
// A writer dropped without `finish` removes its temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/fs.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin {

class TickbinWriter {
 public:
  // A disk flush happens on the append call that brings the bytes appended
  // since the last one to this many or more.
  static constexpr std::uint64_t kSyncEveryBytes = 256ull << 20;
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // Errors: Io, SymbolTooLong (more than 31 bytes).
  static TbResult<TickbinWriter> create(const std::filesystem::path& path, std::string_view symbol,
                                        std::uint32_t digits);

  TickbinWriter(TickbinWriter&&) noexcept = default;
  TickbinWriter& operator=(TickbinWriter&&) noexcept = default;
  ~TickbinWriter();

  // Checks every tick first; on a bad one nothing is written and the writer
  // is unchanged. Errors: NonFiniteQuote, InvalidQuote, OutOfOrder, Io.
  TbResult<void> append_ticks(std::span<const Tick> ticks);
  TbResult<void> append(const Tick& tick) { return append_ticks({&tick, 1}); }

  // Completes the file and moves it over the final path. The writer is
  // consumed; its file is closed whatever the outcome. Errors: Io.
  TbResult<void> finish() &&;

  const Header& header() const { return header_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporary_path() const { return temp_path_; }

 private:
  TickbinWriter(std::filesystem::path path, std::filesystem::path temp, fs::File file);
  void abandon();

  std::filesystem::path path_;
  std::filesystem::path temp_path_;
  std::optional<fs::BufferedWriter> out_;
  Header header_;
  std::int64_t last_time_ = INT64_MIN;
  std::uint64_t bytes_since_sync_ = 0;
};

}  // namespace vd::tickbin
