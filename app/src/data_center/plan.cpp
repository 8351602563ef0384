/*
 * Builds the plan as a JSON reply, with plan_product as the entry point and the other functions as
 * its steps. A single-file package is settled by inspecting the local file alone. A TickPack goes
 * through the manifest fetch, a per-chunk plan with installed flags, and then two views of the
 * pending chunks: the summary counts chunk by chunk, while the selection groups them into yearly
 * bundles. Chunk ids are compared lower-cased throughout, and byte sums saturate. An unknown size
 * makes a total empty instead of too small. The year and month parsing serves chunk_priority_key,
 * which plan_product does not use.
 */
#include "data_center/plan.hpp"

#include <sys/stat.h>

#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "common/checked.hpp"
#include "common/path_text.hpp"
#include "data_center/normalize.hpp"
#include "data_center/package_rules.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"
#include "net/http_client.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::ordered_json;

// Presence decides, not value: a compressed size of 0 is still taken over the raw size. Empty when
// neither is given.
template <class Chunk>
std::optional<std::uint64_t> download_size(const Chunk& c) {
  return c.compressed_size ? c.compressed_size : c.raw_size;
}

ordered_json bytes_or_null(std::optional<std::uint64_t> v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// The items not installed and named by no selected package.
template <class Item>
void uncovered(const std::vector<Item>& items, const std::set<std::string>& covered, bool& all_known, std::uint64_t& sum,
               std::uint64_t& count, std::vector<std::string>* ids) {
  // `covered` must hold lower-cased ids, since just the item's own id is folded here. The outputs
  // are added to and never reset, so one set of variables can run through ticks and then bars.
  for (const auto& item : items) {
    if (item.installed || covered.count(ascii_lower(item.chunk.id))) continue;
    ++count;
    if (auto size = download_size(item.chunk)) {
      sum = vd::saturating_add<std::uint64_t>(sum, *size);
    } else {
      // The item still counts and is still listed. `sum` is then just a lower bound, so callers
      // must check `all_known` before using it.
      all_known = false;
    }
    if (ids) ids->push_back(item.chunk.id);
  }
}

}  // namespace

Result<FetchedManifest, std::string> fetch_tickpack_manifest(const DataCenterProduct& product, std::string_view url,
                                                             std::chrono::milliseconds timeout) {
  net::HttpRequest req;
  req.url = std::string(url);
  req.total_timeout = timeout;
  req.max_body_bytes = kMaxManifestBytes;
  auto response = net::http_get(req);
  if (!response) return unexpected("DATA_CENTER.TICKPACK_MANIFEST: " + response.error().text);
  // A completed request can still carry an error page, so the status is tested apart from the
  // transport result.
  if (response->status < 200 || response->status > 299) {
    return unexpected("DATA_CENTER.TICKPACK_MANIFEST: HTTP " + std::to_string(response->status));
  }
  // Checked on the raw body before parsing, so a body that does not match the product's digest
  // never reaches the parser. Without a digest in the product this step is skipped.
  if (product.sha256) {
    const std::string digest = sha256_hex(std::as_bytes(std::span(response->body.data(), response->body.size())));
    if (!digests_match(digest, trim(*product.sha256))) return unexpected(std::string(kManifestChecksumText));
  }
  auto manifest = parse_tickpack_manifest(response->body);
  if (!manifest) return unexpected(std::move(manifest).error());
  VD_TRY(validate_tickpack_manifest(product.symbol, *manifest));
  return FetchedManifest{std::move(*manifest), std::move(response->body)};
}

std::vector<YearPackageSelection> select_manifest_chunks(const std::vector<DataCenterYearPackage>& manifest_packages,
                                                         const std::vector<DataCenterYearPackage>& product_packages,
                                                         const std::vector<TickChunkPlanItem>& ticks,
                                                         const std::vector<BarChunkPlanItem>& bars) {
  // The manifest's yearly packages replace the product's as a whole; the two lists are never
  // merged. The product's list counts only when the manifest has none.
  const auto packages = normalize_year_packages(manifest_packages.empty() ? product_packages : manifest_packages);
  std::map<std::string, bool> tick_installed, bar_installed;
  for (const auto& t : ticks) tick_installed[ascii_lower(t.chunk.id)] = t.installed;
  for (const auto& b : bars) bar_installed[ascii_lower(b.chunk.id)] = b.installed;
  std::vector<YearPackageSelection> out;
  for (const auto& p : packages) {
    YearPackageSelection s{p, {}, {}, 0};
    // The sets drop ids that differ only in case, so a chunk listed twice in a package is counted
    // missing once.
    for (const auto& id : p.tick_chunk_ids) s.tick_chunk_ids.insert(ascii_lower(id));
    for (const auto& id : p.bar_chunk_ids) s.bar_chunk_ids.insert(ascii_lower(id));
    for (const auto& id : s.tick_chunk_ids) {
      // An id that the plan does not know is passed over: it counts neither as installed nor as
      // missing.
      if (auto it = tick_installed.find(id); it != tick_installed.end() && !it->second) ++s.missing_chunks;
    }
    for (const auto& id : s.bar_chunk_ids) {
      if (auto it = bar_installed.find(id); it != bar_installed.end() && !it->second) ++s.missing_chunks;
    }
    // A package stays if even one of its chunks is missing. One that is fully installed, or lists
    // no planned chunk, is dropped.
    if (s.missing_chunks > 0) out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::uint64_t> expected_part_paths(const std::vector<TickChunkPlanItem>& ticks,
                                                 const std::vector<BarChunkPlanItem>& bars, const stdfs::path& folder) {
  const stdfs::path downloads = folder / ".downloads";
  std::uint64_t sum = 0;
  auto add = [&](const ChunkRef& ref, ChunkKind kind, std::optional<std::uint64_t> cap) -> bool {
    auto part = chunk_part_path(downloads, ref, kind);
    // A chunk whose part path is refused makes the whole sum unknown, whereas a part file that
    // cannot be stat'ed merely adds nothing.
    if (!part) return false;
    struct stat st {};
    if (::stat(part->c_str(), &st) == 0) {
      std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      // Keeps an oversized part from claiming more than the chunk needs: 700 bytes on disk for a
      // 500-byte chunk count as 500.
      if (cap && size > *cap) size = *cap;
      sum = vd::saturating_add<std::uint64_t>(sum, size);
    }
    return true;
  };
  for (const auto& t : ticks) {
    if (!t.installed && !add(t.chunk.ref(), ChunkKind::Tick, download_size(t.chunk))) return std::nullopt;
  }
  for (const auto& b : bars) {
    if (!b.installed && !add(b.chunk.ref(), ChunkKind::Bar, download_size(b.chunk))) return std::nullopt;
  }
  return sum;
}

TickPackPlanSummary summarize_tickpack_plan(const TickPackCloudManifest& manifest, const std::vector<TickChunkPlanItem>& ticks,
                                            const std::vector<BarChunkPlanItem>& bars, const stdfs::path& folder) {
  TickPackPlanSummary s;
  s.total_chunks = ticks.size() + bars.size();
  for (const auto& t : ticks) s.reused_chunks += t.installed ? 1 : 0;
  for (const auto& b : bars) s.reused_chunks += b.installed ? 1 : 0;
  s.pending_chunks = s.total_chunks - s.reused_chunks;
  bool known = true;
  std::uint64_t count = 0, sum = 0;
  // The empty `covered` set leaves yearly bundles out of account, so this is the cost of fetching
  // each pending chunk singly.
  uncovered(ticks, {}, known, sum, count, nullptr);
  uncovered(bars, {}, known, sum, count, nullptr);
  if (known) s.download_bytes = sum;
  std::optional<std::uint64_t> total = 0;
  auto add_raw = [&](std::optional<std::uint64_t> raw) {
    // Once a raw size is missing the total stays empty; later sizes must not start it again.
    if (!total) return;
    total = raw ? std::optional<std::uint64_t>(vd::saturating_add<std::uint64_t>(*total, *raw)) : std::nullopt;
  };
  for (const auto& c : manifest.chunks) add_raw(c.raw_size);
  if (manifest.bars) {
    for (const auto& c : manifest.bars->chunks) add_raw(c.raw_size);
  }
  s.total_bytes = total;
  s.partial_bytes = expected_part_paths(ticks, bars, folder);
  return s;
}

std::optional<YearMonth> parse_year_month_from_name(std::string_view name) {
  if (name.size() <= 3) return std::nullopt;
  auto digit = [&](std::size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
  std::optional<std::uint32_t> first_year;
  // Tries each offset, so a year inside a longer digit run is found: in "12023" the 1202 is out of
  // range and 2023 is taken. The first year with a valid month wins, so "2019_x_2021-07" gives
  // 2021 and 7, not 2019.
  for (std::size_t start = 0; start + 4 <= name.size(); ++start) {
    if (!(digit(start) && digit(start + 1) && digit(start + 2) && digit(start + 3))) continue;
    const auto year = static_cast<std::uint32_t>(std::stoul(std::string(name.substr(start, 4))));
    if (year < 1900 || year > 2200) continue;
    if (!first_year) first_year = year;
    // Looks for the month in the four characters after the year, skipping separators. The first
    // digit found settles it: "2023-05" and "20230517" both give 5, while "2023-5" and "2023-13"
    // give no month.
    for (std::size_t m = start + 4; m < start + 8 && m < name.size(); ++m) {
      if (!digit(m)) continue;
      if (digit(m + 1)) {
        const auto month = static_cast<std::uint32_t>((name[m] - '0') * 10 + (name[m + 1] - '0'));
        if (month >= 1 && month <= 12) return YearMonth{year, month};
      }
      break;
    }
  }
  // No year came with a month, so the first plausible year is returned with month 0.
  if (first_year) return YearMonth{*first_year, 0};
  return std::nullopt;
}

ChunkPriorityKey chunk_priority_key(bool is_bar, std::string_view id, std::string_view fallback,
                                    const std::optional<YearMonth>& reference) {
  ChunkPriorityKey key;
  key.name = std::string(id);
  auto ym = parse_year_month_from_name(id);
  if (!ym) ym = parse_year_month_from_name(fallback);
  if (ym) {
    key.year = static_cast<std::int32_t>(ym->year);
    key.month = static_cast<std::int32_t>(ym->month);
  }
  // Month 0 on either side matches any month of the same year, so a whole-year chunk matches a
  // reference of 2023-05.
  const bool matches = reference && ym && ym->year == reference->year &&
                       ((ym->month > 0 && reference->month > 0 && ym->month == reference->month) || ym->month == 0 ||
                        reference->month == 0);
  // Ranks are 0 for a matching tick chunk, 1 for a matching bar chunk, 2 for another tick chunk
  // and 3 for another bar chunk.
  key.rank = static_cast<std::uint8_t>((matches ? 0 : 2) + (is_bar ? 1 : 0));
  return key;
}

Result<std::string, std::string> plan_product(const PlanEnvironment& env, DataCenterProduct raw) {
  auto checked = check_product(std::move(raw), env.official_host, env.public_key_hex);
  if (!checked) return unexpected(std::move(checked).error());
  const DataCenterProduct& p = checked->product;
  const std::string& url = checked->url;
  const PackageFormat* format = &checked->format;
  VD_TRY(open_replay_catalog(env.repository));
  const stdfs::path chunks = env.repository / std::string(kChunksFolder);
  auto local_name = local_package_path(p, url, *format);
  if (!local_name) return unexpected(std::move(local_name).error());
  const stdfs::path local = chunks / *local_name;

  ordered_json reply;
  reply["symbol"] = p.symbol;
  if (*format != PackageFormat::TickPack) {
    // Any error from the inspection counts as not installed and leads to a full download, not to a
    // failed plan.
    const bool up_to_date = static_cast<bool>(inspect_local_tickbin(local, expected_sha256(p, *format)));
    reply["dataFormat"] = "tickbin";
    reply["status"] = up_to_date ? "upToDate" : "full";
    reply["localPath"] = path_text(local);
    reply["totalBytes"] = bytes_or_null(p.file_size);
    reply["downloadBytes"] = up_to_date ? ordered_json(0) : bytes_or_null(p.file_size);
    reply["totalChunks"] = nullptr;
    reply["downloadChunks"] = nullptr;
    reply["reusedChunks"] = nullptr;
    reply["downloadChunkIds"] = ordered_json::array();
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw here.
    return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }

  auto fetched = fetch_tickpack_manifest(p, url, env.manifest_timeout);
  if (!fetched) return unexpected(std::move(fetched).error());
  const auto& manifest = fetched->manifest;
  // Hashes the body as received, not a re-serialised manifest, so the digest handed to the
  // chunk-state lookup changes with any byte of it.
  const std::string manifest_digest = sha256_hex(std::as_bytes(std::span(fetched->body.data(), fetched->body.size())));
  auto cache = load_tickpack_chunk_states(env.repository, p.symbol, *local_name, manifest_digest);
  // Points into `cache`, which must outlive both planning calls. Null means there are no stored
  // states.
  const TickpackChunkCache* cache_ptr = cache ? &*cache : nullptr;
  auto ticks = plan_tick_chunks(manifest.chunks, local, cache_ptr);
  if (!ticks) return unexpected(std::move(ticks).error());
  auto bars = plan_bar_chunks(manifest, local, cache_ptr);
  if (!bars) return unexpected(std::move(bars).error());
  const auto summary = summarize_tickpack_plan(manifest, *ticks, *bars, local);
  const auto selection = select_manifest_chunks(manifest.year_packages, p.year_packages, *ticks, *bars);

  std::uint64_t year_bytes = 0;
  bool year_known = true;
  std::set<std::string> year_ticks, year_bars;
  std::vector<std::string> ids;
  for (const auto& s : selection) {
    if (s.package.file_size) {
      year_bytes = vd::saturating_add<std::uint64_t>(year_bytes, *s.package.file_size);
    } else {
      year_known = false;
    }
    // Collects what the bundles bring, so the chunk pass below does not count or list those chunks
    // again.
    year_ticks.insert(s.tick_chunk_ids.begin(), s.tick_chunk_ids.end());
    year_bars.insert(s.bar_chunk_ids.begin(), s.bar_chunk_ids.end());
    ids.push_back("yearPackage:" + std::to_string(s.package.year));
  }
  bool chunks_known = true;
  std::uint64_t chunk_bytes = 0, chunk_count = 0;
  // Runs after the bundles, which puts their "yearPackage:" entries ahead of the single chunk ids
  // in `ids`.
  uncovered(*ticks, year_ticks, chunks_known, chunk_bytes, chunk_count, &ids);
  uncovered(*bars, year_bars, chunks_known, chunk_bytes, chunk_count, &ids);
  // If a bundle's size is unknown, the chunk-by-chunk sum stands in. If a single chunk's size is
  // unknown, that sum is empty too, because it covers each pending chunk, and the reply says null.
  const std::optional<std::uint64_t> download_bytes =
      year_known && chunks_known ? std::optional<std::uint64_t>(vd::saturating_add<std::uint64_t>(year_bytes, chunk_bytes)) : summary.download_bytes;

  reply["dataFormat"] = "tickpack";
  // An empty manifest has nothing pending but is reported as "full", not "upToDate". With 10
  // chunks of which 4 are reused, the status is "incremental".
  reply["status"] = summary.total_chunks != 0 && summary.pending_chunks == 0 ? "upToDate"
                    : summary.reused_chunks == 0                              ? "full"
                                                                              : "incremental";
  reply["localPath"] = path_text(local);
  reply["totalBytes"] = bytes_or_null(summary.total_bytes);
  reply["downloadBytes"] = bytes_or_null(download_bytes);
  reply["totalChunks"] = summary.total_chunks;
  // Counts download units, not chunks: one bundle holding 12 missing chunks plus 2 single chunks
  // gives 3. It can therefore differ from totalChunks minus reusedChunks.
  reply["downloadChunks"] = vd::saturating_add<std::uint64_t>(selection.size(), chunk_count);
  reply["reusedChunks"] = summary.reused_chunks;
  if (summary.partial_bytes) reply["partialBytes"] = *summary.partial_bytes;
  reply["downloadChunkIds"] = ids;
  return reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vd::data_center
