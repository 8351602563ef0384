// The progress event "jvr://data_center_download_progress" and the shared
// progress record of one chunked download run. The record throttles its
// reports to one per 250 ms (forced reports always go out), measures the
// network speed from samples at least 1.5 s apart, blending 35 % of each new
// rate into the old value, and sends the event after releasing its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vd::data_center {

inline constexpr std::string_view kProgressEvent = "jvr://data_center_download_progress";

using ProgressSink = std::function<void(std::string_view event, std::string_view payload)>;

struct DownloadProgressDetail {
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> data_format;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> processed_chunks;
  std::optional<std::uint64_t> downloaded_chunks;
  std::optional<std::uint64_t> reused_chunks;
  std::optional<std::uint64_t> network_downloaded_bytes;
  std::optional<std::uint64_t> network_total_bytes;
  std::optional<double> network_speed_bytes_per_sec;
  std::optional<std::uint64_t> active_network_jobs;
  std::optional<std::uint64_t> install_processed_chunks;
  std::optional<std::uint64_t> install_total_chunks;
  std::optional<std::string> installing_chunk_id;
  std::optional<std::uint64_t> failed_chunks;
};

// The payload: symbol, downloadedBytes, totalBytes, percent, status, then the
// detail's present values in their fixed order.
std::string download_progress_payload(std::string_view symbol, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                                      std::string_view status, const DownloadProgressDetail* detail);
void emit_download_progress(const ProgressSink& sink, std::string_view symbol, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total, std::string_view status,
                            const DownloadProgressDetail* detail = nullptr);

class DownloadProgressTracker {
 public:
  struct Fields {
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::uint64_t> network_total_bytes;
    std::optional<double> speed_bytes_per_sec;
    std::optional<std::string> installing_chunk_id;
    std::uint64_t total_chunks = 0;
    std::uint64_t started_at_ms = 0;
    std::uint64_t last_emit_at_ms = 0;
    std::uint64_t last_sample_at_ms = 0;
    std::uint64_t last_sample_bytes = 0;
    std::uint64_t active_network_jobs = 0;
    std::map<std::string, std::uint64_t> chunk_network_bytes;
    std::uint64_t downloaded_chunks = 0;
    std::uint64_t reused_chunks = 0;
    std::uint64_t failed_chunks = 0;
  };

  DownloadProgressTracker(ProgressSink sink, std::string symbol, std::optional<std::uint64_t> total_bytes,
                          std::optional<std::uint64_t> network_total_bytes, std::uint64_t total_chunks,
                          std::uint64_t downloaded_chunks, std::uint64_t reused_chunks, std::uint64_t now_ms);

  // Changes the fields under the tracker's lock.
  template <class F>
  void update(F change) {
    std::lock_guard lock(mutex_);
    change(fields_);
  }
  Fields snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }
  void report(std::string_view status, bool force, std::uint64_t now_ms);
  void record_chunk_failure(std::string_view chunk_id, std::uint64_t now_ms);

 private:
  ProgressSink sink_;
  std::string symbol_;
  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace vd::data_center
