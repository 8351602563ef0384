/*
 * Turns download counters into JSON events and hands them to a sink. The tracker keeps its
 * counters in one mutex-guarded struct; report throttles, updates the speed estimate and copies a
 * snapshot under the lock, then emits from that copy. Times are passed in by the caller as
 * milliseconds, so the code here reads no clock itself.
 */
#include "data_center/progress.hpp"
#include "common/checked.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace vd::data_center {
namespace {

}  // namespace

std::string download_progress_payload(std::string_view symbol, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                      std::string_view status, const DownloadProgressDetail* d) {
  // The detail's total wins over the argument and so also sets the percentage.
  if (d && d->total_bytes) total = d->total_bytes;
  nlohmann::ordered_json o;
  o["symbol"] = symbol;
  o["downloadedBytes"] = downloaded;
  o["totalBytes"] = total ? nlohmann::ordered_json(*total) : nullptr;
  // An unknown or zero total gives null, which also avoids dividing by zero. The cap holds when
  // more arrives than announced: 250 of 200 bytes reports 100, not 125.
  o["percent"] = total && *total != 0
                     ? nlohmann::ordered_json(std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0))
                     : nullptr;
  o["status"] = status;
  if (d) {
    // Empty fields leave their key out altogether, unlike totalBytes and percent, which are
    // written as null.
    auto put = [&o](const char* key, const auto& v) {
      if (v) o[key] = *v;
    };
    put("dataFormat", d->data_format);
    put("totalChunks", d->total_chunks);
    put("processedChunks", d->processed_chunks);
    put("downloadedChunks", d->downloaded_chunks);
    put("reusedChunks", d->reused_chunks);
    put("networkDownloadedBytes", d->network_downloaded_bytes);
    put("networkTotalBytes", d->network_total_bytes);
    // JSON has no NaN or infinity, so such a speed becomes null; an unset speed leaves the key
    // out.
    if (d->network_speed_bytes_per_sec) {
      o["networkSpeedBytesPerSec"] = std::isfinite(*d->network_speed_bytes_per_sec)
                                         ? nlohmann::ordered_json(*d->network_speed_bytes_per_sec)
                                         : nlohmann::ordered_json(nullptr);
    }
    put("activeNetworkJobs", d->active_network_jobs);
    put("installProcessedChunks", d->install_processed_chunks);
    put("installTotalChunks", d->install_total_chunks);
    put("installingChunkId", d->installing_chunk_id);
    put("failedChunks", d->failed_chunks);
  }
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_download_progress(const ProgressSink& sink, std::string_view symbol, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total, std::string_view status, const DownloadProgressDetail* detail) {
  // With an empty sink the payload is not even built.
  if (sink) sink(kProgressEvent, download_progress_payload(symbol, downloaded, total, status, detail));
}

DownloadProgressTracker::DownloadProgressTracker(ProgressSink sink, std::string symbol, std::optional<std::uint64_t> total_bytes,
                                                 std::optional<std::uint64_t> network_total_bytes, std::uint64_t total_chunks,
                                                 std::uint64_t downloaded_chunks, std::uint64_t reused_chunks, std::uint64_t now_ms)
    : sink_(std::move(sink)), symbol_(std::move(symbol)) {
  fields_.total_bytes = total_bytes;
  fields_.network_total_bytes = network_total_bytes;
  fields_.total_chunks = total_chunks;
  fields_.downloaded_chunks = downloaded_chunks;
  fields_.reused_chunks = reused_chunks;
  fields_.started_at_ms = now_ms;
  // Starting the sample clock here makes the first speed window run from construction.
  fields_.last_sample_at_ms = now_ms;
}

void DownloadProgressTracker::report(std::string_view status, bool force, std::uint64_t now) {
  DownloadProgressDetail d;
  std::uint64_t network = 0;
  {
    std::lock_guard lock(mutex_);
    Fields& f = fields_;
    // A clock that steps back gives 0 instead of wrapping to a huge gap, so an unforced report is
    // then held back.
    const std::uint64_t since_emit = now > f.last_emit_at_ms ? now - f.last_emit_at_ms : 0;
    // Unforced reports closer than 250 ms to the last one are dropped before any sampling. A last
    // emit time of 0 means none was sent yet.
    if (!force && f.last_emit_at_ms != 0 && since_emit < 250) return;
    f.last_emit_at_ms = now;
    for (const auto& [id, bytes] : f.chunk_network_bytes) network = vd::saturating_add<std::uint64_t>(network, bytes);
    if (f.last_sample_at_ms == 0) {
      f.last_sample_at_ms = now;
      f.last_sample_bytes = network;
    } else {
      const std::uint64_t elapsed = now > f.last_sample_at_ms ? now - f.last_sample_at_ms : 0;
      if (elapsed > 1499) {
        // If the byte sum shrinks, the gain is 0 instead of an unsigned wrap-around.
        const double gained = network > f.last_sample_bytes ? static_cast<double>(network - f.last_sample_bytes) : 0.0;
        const double rate = gained * 1000.0 / static_cast<double>(elapsed);
        // Smooths over windows of at least 1500 ms. For example, 3,000,000 bytes in 1500 ms is a
        // rate of 2,000,000; with an earlier speed of 1,000,000 the result is 1,350,000.
        f.speed_bytes_per_sec = f.speed_bytes_per_sec ? 0.35 * rate + 0.65 * *f.speed_bytes_per_sec : rate;
        f.last_sample_at_ms = now;
        f.last_sample_bytes = network;
      } else if (network > 0 && !f.speed_bytes_per_sec) {
        const std::uint64_t since_start = now > f.started_at_ms ? now - f.started_at_ms : 0;
        // Gives a provisional average since the start until the first full window ends. The
        // minimum of 1 ms prevents a division by zero.
        f.speed_bytes_per_sec = static_cast<double>(network) * 1000.0 / static_cast<double>(std::max<std::uint64_t>(since_start, 1));
      }
    }
    // Reused chunks count as processed, failed ones do not. The same figure serves as install
    // progress below.
    const std::uint64_t processed = vd::saturating_add<std::uint64_t>(f.downloaded_chunks, f.reused_chunks);
    d.total_bytes = f.total_bytes;
    d.data_format = "tickpack";
    d.total_chunks = f.total_chunks;
    d.processed_chunks = processed;
    d.downloaded_chunks = f.downloaded_chunks;
    d.reused_chunks = f.reused_chunks;
    d.network_downloaded_bytes = network;
    d.network_total_bytes = f.network_total_bytes;
    d.network_speed_bytes_per_sec = f.speed_bytes_per_sec;
    d.active_network_jobs = f.active_network_jobs;
    d.install_processed_chunks = processed;
    d.install_total_chunks = f.total_chunks;
    d.installing_chunk_id = f.installing_chunk_id;
    d.failed_chunks = f.failed_chunks;
  }
  // Sent outside the lock: a slow channel never holds up the workers.
  emit_download_progress(sink_, symbol_, network, d.total_bytes, status, &d);
}

void DownloadProgressTracker::record_chunk_failure(std::string_view chunk_id, std::uint64_t now) {
  {
    std::lock_guard lock(mutex_);
    ++fields_.failed_chunks;
    fields_.installing_chunk_id.reset();
    // An existing byte count is left as it is, so bytes already received for the chunk stay in the
    // network sum.
    fields_.chunk_network_bytes.try_emplace(std::string(chunk_id), 0);
  }
  // Called after the block has released mutex_, because report locks it again. Forced, so
  // throttling cannot swallow the failure.
  report("chunk_failed", true, now);
}

}  // namespace vd::data_center
