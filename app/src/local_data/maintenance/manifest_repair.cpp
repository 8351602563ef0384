/*
 * Rewrites a tick package's manifest to match the chunk files present on disk and marks it as a
 * partial local install. Each listed file is checked first; the ids found then filter the tick and
 * bar arrays, and the time range and month coverage are worked out again from the tick chunks that
 * stay. The new text replaces the old through an atomic write and is read back, so the caller goes
 * on with what the disk holds. If no tick chunk is present, or only the time stamp would differ,
 * the file stays untouched.
 */
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "common/time.hpp"
#include "platform/text.hpp"
#include "local_data/maintenance/repair.hpp"

namespace vd::maintenance {
namespace {

using json = nlohmann::json;
constexpr std::int64_t kNsPerDay = 86'400'000'000'000LL;

using Month = std::pair<std::int64_t, unsigned>;

// Division in C++ rounds toward zero, so times before 1970 need the step back by one day. With ns
// = -1 the quotient is 0 and the rest -1; the correction gives day -1 and the last nanosecond of
// that day.
CivilDate civil_of(std::int64_t ns, std::int64_t* ns_of_day = nullptr) {
  std::int64_t days = ns / kNsPerDay;
  std::int64_t rest = ns % kNsPerDay;
  if (rest < 0) {
    --days;
    rest += kNsPerDay;
  }
  if (ns_of_day) *ns_of_day = rest;
  return civil_from_days(days);
}

// The year limit keeps the four-digit month text valid.
std::optional<Month> month_of(std::int64_t ns) {
  const CivilDate d = civil_of(ns);
  if (d.year < 0 || d.year > 9999) return std::nullopt;
  return Month{d.year, d.month};
}

std::string month_text(const Month& m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02u", static_cast<long long>(m.first), m.second);
  return buf;
}

// Digits below a millisecond are cut, not rounded: 1,999,999 ns into the day gives 00:00:00.001.
std::optional<std::string> datetime_iso(std::int64_t ns) {
  std::int64_t in_day = 0;
  const CivilDate d = civil_of(ns, &in_day);
  if (d.year < 0 || d.year > 9999) return std::nullopt;
  const std::int64_t ms = in_day / 1'000'000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(d.year), d.month,
                d.day, static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return buf;
}

// The unsigned test must come first, because the library's integer test is also true for unsigned
// numbers. A value above the signed maximum is refused rather than wrapped to a negative time;
// fractions and strings give nothing.
std::optional<std::int64_t> signed_value(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// `present` must hold lower-case ids, as each id is lowered before the lookup. Elements that are
// no object or have no text id are dropped too; the rest keep their order.
void keep_present(json& array, const std::set<std::string>& present) {
  json kept = json::array();
  for (auto& element : array) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    if (present.contains(platform::ascii_lower(id->get_ref<const std::string&>()))) kept.push_back(std::move(element));
  }
  array = std::move(kept);
}

// Range, counts and coverage of the kept tick chunks, written into `doc`.
void write_range(json& doc) {
  // Without a chunk list no range can be derived, so the old range text goes and the other members
  // stay.
  const auto chunks = doc.find("chunks");
  if (chunks == doc.end() || !chunks->is_array()) {
    doc.erase("dataRange");
    return;
  }
  std::optional<std::int64_t> first, last;
  std::uint64_t ticks = 0;
  std::set<Month> months;
  for (const auto& c : *chunks) {
    if (!c.is_object()) continue;
    // Each end is read on its own, so a chunk with just one usable time still widens the range on
    // that side. Only the months in which a chunk starts or ends are marked.
    if (auto f = c.find("firstNs"); f != c.end()) {
      if (auto v = signed_value(*f)) {
        first = first ? std::min(*first, *v) : *v;
        if (auto m = month_of(*v)) months.insert(*m);
      }
    }
    if (auto l = c.find("lastNs"); l != c.end()) {
      if (auto v = signed_value(*l)) {
        last = last ? std::max(*last, *v) : *v;
        if (auto m = month_of(*v)) months.insert(*m);
      }
    }
    if (auto t = c.find("tickCount"); t != c.end() && t->is_number_unsigned()) {
      ticks = saturating_add(ticks, t->get<std::uint64_t>());
    }
  }
  // All checks run before the first write to `doc`. When one fails, the old values stay, except
  // the range text, which is erased below.
  const auto range = [&]() -> bool {
    if (!first || !last) return false;
    const auto m0 = month_of(*first);
    const auto m1 = month_of(*last);
    if (!m0 || !m1) return false;
    months.insert(*m0);
    months.insert(*m1);
    const auto a = local_index::format_date_dots(*first);
    const auto b = local_index::format_date_dots(*last);
    if (!a || !b) return false;
    // Counts both end months: November 2023 to February 2024 gives 12 + (2 - 11) + 1 = 4. A result
    // of zero or less means that the first time lies in a later month than the last; the upper
    // limit also bounds the loop below.
    const std::int64_t calendar = (m1->first - m0->first) * 12 + (static_cast<std::int64_t>(m1->second) - m0->second) + 1;
    if (calendar <= 0 || calendar > std::numeric_limits<std::int32_t>::max()) return false;
    json missing = json::array();
    bool in_run = false;
    Month run_start{0, 0}, run_end{0, 0};
    // Gathers neighbouring absent months into runs. With only November 2023 and February 2024
    // present, the run is "2023-12 to 2024-01". The last month was inserted above, so it is always
    // present and closes an open run inside the loop.
    for (Month m = *m0; m <= *m1; m = m.second == 12 ? Month{m.first + 1, 1} : Month{m.first, m.second + 1}) {
      if (!months.contains(m)) {
        if (!in_run) run_start = m;
        in_run = true;
        run_end = m;
        continue;
      }
      if (in_run) {
        missing.push_back(run_start == run_end ? month_text(run_start) : month_text(run_start) + " to " + month_text(run_end));
        in_run = false;
      }
    }
    doc["firstNs"] = *first;
    doc["lastNs"] = *last;
    doc["tickCount"] = ticks;
    if (auto t = datetime_iso(*first)) doc["first"] = *t;
    if (auto t = datetime_iso(*last)) doc["last"] = *t;
    doc["dataRange"] = *a == *b ? *a : *a + " 至 " + *b;
    json coverage = json::object();
    coverage["firstMonth"] = month_text(*m0);
    coverage["lastMonth"] = month_text(*m1);
    coverage["presentMonthCount"] = months.size();
    coverage["calendarMonthCount"] = calendar;
    coverage["missingMonthCount"] = missing.size();
    coverage["missingRanges"] = std::move(missing);
    doc["coverage"] = std::move(coverage);
    return true;
  }();
  if (!range) doc.erase("dataRange");
}

}  // namespace

// lstat looks at the entry itself, so a link never counts as a chunk, even if its target would
// fit. A folder, an empty file or a size other than the listed raw size also gives nothing. The
// content is not read.
std::optional<ChunkFileStat> local_chunk_file_stat(const stdfs::path& package_dir,
                                                  const local_index::TickPackChunkEntry& entry) {
  struct stat st {};
  if (::lstat((package_dir / entry.install_path).c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (entry.raw_size && *entry.raw_size != size) return std::nullopt;
  // Times before 1970 become 0, since the result is unsigned. 12 s and 345,678,901 ns give 12,345
  // ms.
  const std::uint64_t ms = st.st_mtim.tv_sec < 0 ? 0
                                                 : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000u;
  return ChunkFileStat{size, ms};
}

Result<RepairedManifest, std::string> repair_tickpack_manifest(const stdfs::path& data_path,
                                                              const local_index::TickPackManifestSummary& summary) {
  const stdfs::path manifest = local_index::summary_manifest_path(data_path);
  const stdfs::path dir = manifest.parent_path();
  const std::uint64_t entries = summary.chunk_entries.size();
  // The claimed total may exceed the list, but the result is never below the number of listed
  // entries.
  const std::uint64_t target_total = std::max(summary.total_chunks.value_or(0), entries);
  std::set<std::string> present_ticks, present_bars;
  std::uint64_t tick_entries = 0, bar_entries = 0;
  for (const auto& e : summary.chunk_entries) {
    if (e.kind == "tick") {
      ++tick_entries;
      if (local_chunk_file_stat(dir, e)) present_ticks.insert(platform::ascii_lower(e.id));
    } else if (e.kind == "bar") {
      ++bar_entries;
      if (local_chunk_file_stat(dir, e)) present_bars.insert(platform::ascii_lower(e.id));
    }
  }
  const bool missing = present_ticks.size() < tick_entries || present_bars.size() < bar_entries;
  const json original = summary.document ? *summary.document : json();
  const bool has_install = original.is_object() && original.contains("localInstall");
  // At least one tick chunk must be present, otherwise trimming would empty the list. After that
  // one reason is enough: a claimed total of 10 with 4 listed entries causes a rewrite even when
  // all 4 files are there.
  const bool rewrite = !present_ticks.empty() && (summary.total_chunks.value_or(0) > entries || has_install || missing);
  if (!rewrite) return RepairedManifest{summary, false};

  json doc = original;
  if (!doc.is_object()) return unexpected(std::string("TickPack manifest 根节点必须是对象"));
  if (missing) {
    if (auto c = doc.find("chunks"); c != doc.end() && c->is_array()) keep_present(*c, present_ticks);
    if (auto b = doc.find("bars"); b != doc.end() && b->is_object()) {
      if (auto c = b->find("chunks"); c != b->end() && c->is_array()) {
        keep_present(*c, present_bars);
        // Only bar chunks that stayed decide the timeframes; the set sorts them and removes
        // repeats. keep_present left nothing but objects in the array, so the lookup on each
        // element is valid.
        std::set<std::string> timeframes;
        for (const auto& e : *c) {
          if (auto t = e.find("timeframe"); t != e.end() && t->is_string()) timeframes.insert(t->get<std::string>());
        }
        (*b)["timeframes"] = timeframes;
      }
    }
  }
  // Must follow the trimming, so that chunks just dropped no longer stretch the range.
  write_range(doc);
  // Starts from the old install record, so members not set here survive the rewrite.
  json install = original.contains("localInstall") && original["localInstall"].is_object() ? original["localInstall"] : json::object();
  install["partial"] = true;
  install["availableChunks"] = saturating_add(static_cast<std::uint64_t>(present_ticks.size()),
                                              static_cast<std::uint64_t>(present_bars.size()));
  install["totalChunks"] = target_total;
  // Nothing else would change: keep the file, so that repeated repairs settle.
  if (auto old = original.find("localInstall"); old != original.end() && old->is_object() && old->contains("materializedAtMs")) {
    // The old stamp goes in for the comparison, so that time alone never counts as a difference; a
    // new stamp is set only after some other member proved different.
    install["materializedAtMs"] = (*old)["materializedAtMs"];
    doc["localInstall"] = install;
    if (doc == original) return RepairedManifest{summary, false};
  }
  install["materializedAtMs"] = now_ms();
  doc["localInstall"] = std::move(install);

  std::string text;
  // The strict handler throws on text that is not valid UTF-8. This happens before the write, so
  // the existing manifest is kept.
  try {
    text = doc.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return unexpected("serialize repaired TickPack manifest: " + std::string(e.what()));
  }
  if (!manifest.has_parent_path()) return unexpected(std::string("TickPack manifest 缺少父目录"));
  VD_TRY(atomic_write(manifest, std::move(text)));
  // The catalog repair must work from the trimmed entries and the new manifest's own values, which
  // `summary` does not have.
  auto reread = local_index::read_tickpack_manifest_summary(data_path);
  if (!reread) return unexpected(reread.error());
  return RepairedManifest{std::move(*reread), true};
}

}  // namespace vd::maintenance
