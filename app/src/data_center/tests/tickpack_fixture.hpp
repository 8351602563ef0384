// A TickPack product as the data service would publish it, generated on
// disk: monthly columnar chunks of steady ticks, some of them served
// zstd-compressed, and the cloud manifest naming them. Shared by the download
// tests and the download benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "test_files.hpp"
#include "tick_bin/chunk_writer.hpp"

namespace vd::data_center::testing {

struct PublishedTickPack {
  // Served bytes under their request path, "<prefix>chunks/<id>.qxchunk[.zst]"
  // and "<prefix>manifest.json".
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> raws;  // installed bytes by chunk id
  nlohmann::ordered_json manifest;
};

// Writes each chunk of `ids` (ticks one second apart, `ticks_per_chunk` each)
// under `scratch`; the chunks whose index is in `packed` are served compressed.
// Gives an empty result when a chunk cannot be written.
inline PublishedTickPack publish_tickpack(const std::filesystem::path& scratch, const std::string& prefix,
                                          const std::vector<std::string>& ids, int ticks_per_chunk,
                                          const std::vector<std::size_t>& packed) {
  using nlohmann::ordered_json;
  PublishedTickPack out;
  ordered_json chunks = ordered_json::array();
  std::int64_t t = 1704067200000000000;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto path = scratch / (ids[i] + ".qxchunk");
    std::filesystem::create_directories(path.parent_path());
    auto w = tickbin::V4ChunkWriter::create(path, "EURUSD", 5, 100000, ids[i], {});
    if (!w) return {};
    const std::int64_t start = t;
    for (int k = 0; k < ticks_per_chunk; ++k) {
      if (!w->push_checked({t, 110000 + k % 17, 110003 + k % 17, 1})) return {};
      t += 1000000000;
    }
    auto s = w->finish();
    if (!s) return {};
    const std::string raw = read(path);
    out.raws[ids[i]] = raw;
    const bool compressed = std::find(packed.begin(), packed.end(), i) != packed.end();
    std::string served = raw;
    if (compressed) {
      served = zstd_of(raw);
    }
    const std::string file = "chunks/" + ids[i] + (compressed ? ".qxchunk.zst" : ".qxchunk");
    out.files[prefix + file] = served;
    ordered_json e = {{"id", ids[i]},
                      {"file", file},
                      {"installFile", "ticks/" + ids[i] + ".qxchunk"},
                      {"sha256", digest(served)},
                      {"rawSha256", digest(raw)},
                      {"rawSize", raw.size()},
                      {"startNs", start},
                      {"endNs", t},
                      {"firstNs", *s->first_ns},
                      {"lastNs", *s->last_ns},
                      {"tickCount", s->tick_count}};
    if (compressed) e["compressedSize"] = served.size();
    chunks.push_back(e);
  }
  out.manifest = {{"version", "tickpack-v1"}, {"formatVersion", 1}, {"tickpackVersion", "v4-local"},
                  {"chunkFormat", "qxchunk_v4_columnar"}, {"priceScale", 100000}, {"symbol", "EURUSD"},
                  {"digits", 5}, {"chunks", chunks}};
  out.files[prefix + "manifest.json"] = out.manifest.dump();
  return out;
}

}  // namespace vd::data_center::testing
