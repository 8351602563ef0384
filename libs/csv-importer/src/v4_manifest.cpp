/*
 * Builds the import manifest as JSON, writes it, and reads or updates the bar entries of an
 * existing one. manifest_text lays out the document and write_manifest stores it, while the lookup
 * functions share bar_chunks to reach the bars.chunks array and treat unexpected shapes as absent.
 * replace_manifest_bar_entries is stricter and reports wrong shapes as errors, since it rewrites
 * the file. New and replaced bar entries come from the same bar_object, and both write paths go
 * through serialise and write_durably.
 */
#include "csv_importer/v4_manifest.hpp"

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "csv_importer/v4_manifest_json.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::csv_importer::v4_import {

using nlohmann::json;

namespace {

// nlohmann's default object keeps members in ascending byte order of their
// names, which is the order the format asks for.
ImportResult<std::string> serialise(const json& doc) {
  try {
    // Two-space indent, with non-ASCII text kept as UTF-8. dump throws on strings that are not
    // valid UTF-8, and the catch turns that into an ImportError.
    return doc.dump(2, ' ', false);
  } catch (const json::exception& e) {
    return unexpected(ImportError::json(e.what()));
  }
}

ImportResult<void> write_durably(const std::filesystem::path& path, std::string text) {
  if (auto w = atomic_write(path, std::move(text)); !w) return unexpected(ImportError::io(w.error()));
  return {};
}

// The id joins symbol and label, so EURUSD with M1 gives "EURUSD_M1_full". The same path is stored
// under both file and installFile.
json bar_object(const std::string& symbol, std::string_view label, const std::string& file, std::uint64_t count) {
  json o = json::object();
  o["barCount"] = count;
  o["file"] = file;
  o["id"] = symbol + "_" + std::string(label) + "_full";
  o["installFile"] = file;
  o["timeframe"] = label;
  return o;
}

bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
    len = 1;
    return true;
  }
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) {
    len = 2;
    return true;
  }
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) {
    len = 3;
    return true;
  }
  if (c == 0xe2 && at(1) == 0x80 && (at(2) <= 0x8a || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
    len = 3;
    return true;
  }
  if ((c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) || (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80)) {
    len = 3;
    return true;
  }
  return false;
}

std::string trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space(s, 0, len)) s.remove_prefix(len);
  // Trailing: step back over the possible sequence lengths.
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      // The length must match as well as the character. In "a x" the probe at n = 2 finds the
      // space, but its length of 1 shows that more text follows, so nothing is cut.
      if (is_unicode_space(s, s.size() - n, len) && len == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return std::string(s);
}

// Changes only A to Z; other bytes, including those of UTF-8 sequences, stay as they are whatever
// the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Returns a pointer into the manifest itself, valid only while that document is alive and
// unchanged. Null means that some level is missing or has the wrong type.
const json* bar_chunks(const json& manifest) {
  if (!manifest.is_object()) return nullptr;
  auto bars = manifest.find("bars");
  if (bars == manifest.end() || !bars->is_object()) return nullptr;
  auto chunks = bars->find("chunks");
  if (chunks == bars->end() || !chunks->is_array()) return nullptr;
  return &*chunks;
}

}  // namespace

// Builds the text without touching the disk. Chunks and bars keep the order of the input vectors;
// only object members are sorted.
ImportResult<std::string> manifest_text(const QdmV4ImportOptions& o, const std::vector<ManifestChunkRecord>& chunks,
                                        const std::vector<BarEntry>& bars) {
  json chunk_list = json::array();
  for (const ManifestChunkRecord& r : chunks) {
    json c = json::object();
    // The end is the timestamp of the last tick itself, not one past it: endNs equals lastNs, just
    // as startNs equals firstNs.
    c["endNs"] = r.plan.last_ns;
    c["file"] = r.plan.file;
    c["firstNs"] = r.plan.first_ns;
    c["id"] = r.plan.id;
    c["installFile"] = r.plan.file;
    c["lastNs"] = r.plan.last_ns;
    c["rawSize"] = r.raw_size;
    c["startNs"] = r.plan.first_ns;
    c["tickCount"] = r.plan.tick_count;
    chunk_list.push_back(std::move(c));
  }
  json bar_list = json::array();
  for (const BarEntry& b : bars) {
    bar_list.push_back(bar_object(o.symbol, tickbin::granularity_short_name(b.timeframe), b.file, b.bar_count));
  }
  json local = json::object();
  local["columnOrder"] = json::array({"DateTime", "Bid", "Ask", "Volume"});
  local["m1OnlyBars"] = o.m1_only_bars;
  local["maxBlockTicks"] = o.max_block_ticks;
  local["maxRecordBytes"] = o.max_record_bytes;
  local["maxTicksPerChunk"] = o.max_ticks_per_chunk;
  local["parallelWorkers"] = o.parallel_workers;
  local["performanceMode"] = performance_mode_label(o);
  local["schema"] = "DateTime,Bid,Ask,Volume";
  // An unset option is written as null, so the key is present either way.
  local["segmentBatchBytes"] = o.segment_batch_bytes ? json(*o.segment_batch_bytes) : json(nullptr);
  local["segmentReadStrategy"] = segment_read_strategy_label(o.segment_read_strategy);
  local["volumeMode"] = o.volume_mode == VolumeMode::ZeroReplayOnly ? "zeroReplayOnly" : "source";
  local["windowBytes"] = o.window_bytes;
  local["writerBlockPayloadCompression"] = o.writer_block_payload_compression != 0 ? "zstd" : "none";
  local["writerMinBitpackSavingsPercent"] = o.writer_min_bitpack_savings_percent;
  local["writerStrategy"] = writer_strategy_label(o);

  json doc = json::object();
  doc["bars"] = json{{"chunks", std::move(bar_list)}};
  doc["chunkFormat"] = "qxchunk_v4_columnar";
  doc["chunks"] = std::move(chunk_list);
  doc["digits"] = o.digits;
  doc["formatVersion"] = 1;
  doc["importTaskId"] = o.import_task_id ? json(*o.import_task_id) : json(nullptr);
  doc["localImport"] = std::move(local);
  doc["priceScale"] = o.price_scale;
  doc["sourceSchema"] = "qdm_datetime_bid_ask_volume_fixed_columns";
  doc["sourceType"] = "csv_import";
  doc["symbol"] = o.symbol;
  doc["tickpackVersion"] = "v4-local";
  doc["version"] = "tickpack-v1";
  return serialise(doc);
}

ImportResult<void> write_manifest(const std::filesystem::path& output_dir, const QdmV4ImportOptions& options,
                                  const std::vector<ManifestChunkRecord>& chunks, const std::vector<BarEntry>& bars) {
  // The text is complete before the file is touched, so a serialisation failure leaves an existing
  // manifest as it was.
  auto text = manifest_text(options, chunks, bars);
  if (!text) return unexpected(std::move(text).error());
  return write_durably(output_dir / "manifest.json", std::move(text).value());
}

// The first entry labelled M1, in either case, decides the result. If its path is unusable the
// search stops with nothing rather than trying later entries.
std::optional<std::string> find_manifest_bar_file(const json& manifest) {
  const json* chunks = bar_chunks(manifest);
  if (chunks == nullptr) return std::nullopt;
  for (const json& e : *chunks) {
    if (!e.is_object()) continue;
    auto tf = e.find("timeframe");
    if (tf == e.end() || !tf->is_string()) continue;
    const auto& label = tf->get_ref<const std::string&>();
    // The label is compared without trimming: "m1" matches, "M1 " does not.
    if (label.size() != 2 || ascii_lower(label) != "m1") continue;
    auto pick = e.find("installFile");
    // file is consulted only when installFile is absent. An installFile that is present but null
    // does not fall back; it ends in nullopt.
    if (pick == e.end()) pick = e.find("file");
    if (pick == e.end() || !pick->is_string()) return std::nullopt;
    std::string file = trim_unicode(pick->get_ref<const std::string&>());
    if (file.empty()) return std::nullopt;
    return file;
  }
  return std::nullopt;
}

// Labels are trimmed but keep their case, so "M1" and " M1" collapse into one element while "m1"
// stays a separate one.
std::set<std::string> manifest_bar_timeframes(const json& manifest) {
  std::set<std::string> out;
  const json* chunks = bar_chunks(manifest);
  if (chunks == nullptr) return out;
  for (const json& e : *chunks) {
    if (!e.is_object()) continue;
    auto tf = e.find("timeframe");
    if (tf == e.end() || !tf->is_string()) continue;
    std::string label = trim_unicode(tf->get_ref<const std::string&>());
    if (!label.empty()) out.insert(std::move(label));
  }
  return out;
}

// Replaces bar entries by timeframe and saves the manifest. The caller's document is edited in
// place before the write, so it stays changed even if serialising or writing then fails.
ImportResult<void> replace_manifest_bar_entries(json& manifest, const std::filesystem::path& manifest_path,
                                                const std::string& symbol, const std::vector<BarEntryUpdate>& updates) {
  // With nothing to update, the file is not rewritten and the document's shape is not checked.
  if (updates.empty()) return {};
  if (!manifest.is_object()) return unexpected(ImportError::worker_spool("v4-local manifest root must be object"));
  // A missing bars or chunks member is created empty, whereas one of the wrong type is refused
  // instead of being overwritten.
  if (!manifest.contains("bars")) manifest["bars"] = json{{"chunks", json::array()}};
  json& bars = manifest["bars"];
  if (!bars.is_object()) return unexpected(ImportError::worker_spool("v4-local manifest bars must be object"));
  if (!bars.contains("chunks")) bars["chunks"] = json::array();
  json& chunks = bars["chunks"];
  if (!chunks.is_array()) return unexpected(ImportError::worker_spool("v4-local manifest bars.chunks must be array"));
  std::set<std::string> replaced;
  // Lower-cased on both sides, so an update for "M5" also removes an old "m5" entry.
  for (const auto& u : updates) replaced.insert(ascii_lower(u.timeframe));
  json kept = json::array();
  // Entries that are not objects or have no string timeframe cannot be matched and are carried
  // over untouched.
  for (json& e : chunks) {
    if (e.is_object()) {
      auto tf = e.find("timeframe");
      if (tf != e.end() && tf->is_string() && replaced.count(ascii_lower(tf->get<std::string>())) != 0) continue;
    }
    // Moving leaves nulls behind in the old array, which is replaced as a whole after the loop.
    kept.push_back(std::move(e));
  }
  // Updated entries go to the end in update order: M1, M5, H1 with an update for M5 becomes M1,
  // H1, M5. Two updates for the same timeframe would both be appended.
  for (const auto& u : updates) kept.push_back(bar_object(symbol, u.timeframe, u.file, u.bar_count));
  chunks = std::move(kept);
  auto text = serialise(manifest);
  if (!text) return unexpected(std::move(text).error());
  return write_durably(manifest_path, std::move(text).value());
}

}  // namespace vd::csv_importer::v4_import
