#include "csv_import/resume.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/qdm_import.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/task_list.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/tickbin_import.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// An unsigned decimal number (a leading '+' allowed) that fits T.
template <class T>
std::optional<T> column_number(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  T n{};
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// The value of the first token that begins with `letter`.
std::optional<std::string_view> token(const std::vector<std::string_view>& tokens, char letter) {
  for (std::string_view t : tokens) {
    if (!t.empty() && t.front() == letter) return t.substr(1);
  }
  return std::nullopt;
}

// One column of a custom layout id: Absent (no token or a value the rule
// maps to none), a number, or Invalid (the id names no layout).
struct Column {
  bool invalid = false;
  std::optional<std::uint64_t> value;
};
Column required(const std::vector<std::string_view>& tokens, char letter) {
  const auto v = token(tokens, letter);
  const auto n = v ? column_number<std::uint64_t>(*v) : std::nullopt;
  return n ? Column{false, n} : Column{true, {}};
}
// No token or "-": none; a number: the column; anything else: invalid.
Column optional_column(const std::vector<std::string_view>& tokens, char letter) {
  const auto v = token(tokens, letter);
  if (!v || *v == "-") return {};
  const auto n = column_number<std::uint64_t>(*v);
  return n ? Column{false, n} : Column{true, {}};
}

std::optional<CsvImportWorkerLayout> tick_custom(std::string_view rest) {
  const auto tokens = split(rest, '_');
  const Column date = optional_column(tokens, 'd');
  const Column time = required(tokens, 't');
  const Column bid = required(tokens, 'b');
  const Column ask = required(tokens, 'a');
  if (date.invalid || time.invalid || bid.invalid || ask.invalid) return std::nullopt;
  CsvImportWorkerLayout l;
  l.kind = "tick";
  l.date = date.value;
  l.time = *time.value;
  l.bid = bid.value;
  l.ask = ask.value;
  return l;
}

std::optional<CsvImportWorkerLayout> ohlc_custom(std::string_view rest) {
  const auto tokens = split(rest, '_');
  const Column date = optional_column(tokens, 'd');
  const Column time = required(tokens, 't');
  const Column close = required(tokens, 'c');
  const Column volume = optional_column(tokens, 'v');
  if (date.invalid || time.invalid || close.invalid || volume.invalid) return std::nullopt;
  CsvImportWorkerLayout l;
  l.kind = "ohlc";
  l.date = date.value;
  l.time = *time.value;
  l.close = close.value;
  l.volume = volume.value;
  // Open, high and low fall back to the close column, except for "-".
  for (auto [letter, field] : {std::pair{'o', &l.open}, std::pair{'h', &l.high}, std::pair{'l', &l.low}}) {
    const auto v = token(tokens, letter);
    if (v && *v == "-") return std::nullopt;
    const auto n = v ? column_number<std::uint64_t>(*v) : std::nullopt;
    *field = n ? n : close.value;
  }
  const auto spread = token(tokens, 's');
  if (!spread) {
    l.spread_points = 0;
  } else if (*spread != "-") {
    l.spread_points = column_number<std::uint32_t>(*spread);
    if (!l.spread_points) return std::nullopt;
  }
  return l;
}

}  // namespace

ParsedLayoutId parse_layout_id(std::string_view stored) {
  const std::string text = trim_space(stored);
  ParsedLayoutId out;
  out.has_headers = !text.ends_with(":no_headers");
  if (text.empty()) return out;
  const auto parts = split(text, ':');
  std::string_view head = parts[0];
  if (head == "qdm_datetime_bid_ask_volume") {
    CsvImportWorkerLayout l;
    l.kind = "tick";
    l.time = 0;
    l.bid = 1;
    l.ask = 2;
    out.layout = l;
  } else if (head == "tick_custom" && parts.size() > 1) {
    out.layout = tick_custom(parts[1]);
  } else if (head == "ohlc_custom" && parts.size() > 1) {
    out.layout = ohlc_custom(parts[1]);
  }
  return out;
}

Result<std::string, std::string> resume_import_task(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                    const std::string& import_id) {
  auto repo = deps.repository_dir();
  if (!repo) return unexpected(std::move(repo).error());
  const stdfs::path catalog = *repo / catalog::kCatalogFileName;
  auto loaded = load_import_task(catalog, import_id);
  if (!loaded) return unexpected(std::move(loaded).error());
  const StoredImportTask& task = *loaded;
  const std::string root_text = task.output_root.string();
  if (!can_resume(task.target_format, task.status, task.source_path)) {
    return unexpected(recovery_hint(task.target_format, task.status, task.source_path, root_text)
                          .value_or(std::string(kCannotResume)));
  }
  {
    // The runner takes the keys again; between the two another data task
    // may take them, and the runner then fails busy.
    auto hold = resource_locks::acquire(
        {resource_locks::ResourceKey::asset(task.symbol), resource_locks::ResourceKey::target(task.output_root)});
    if (!hold) return unexpected(hold.error());
    // A rerun never builds on what the earlier attempt left half-done.
    if (auto cleaned = cleanup_task_files_in_repository(*repo, task.output_root); !cleaned) {
      return unexpected(std::move(cleaned).error());
    }
  }
  // Resuming is a new start: a stop left for an attempt that never registered is not for it.
  forget_pending_stop(task.id);
  if (is_tickbin_target(task.target_format)) {
    const ParsedLayoutId id = parse_layout_id(task.source_schema);
    TickbinImportRequest req;
    req.csv_path = task.source_path;
    req.symbol = task.symbol;
    req.digits = task.digits;
    // The rules and the layout the import was started with: the layout id
    // alone loses a layout's kind and volume column.
    req.lenient = task.lenient;
    req.max_bad = task.max_bad;
    req.timezone_offset_minutes = task.timezone_offset_minutes;
    req.layout = task.source_layout ? parse_stored_layout(*task.source_layout) : std::nullopt;
    if (!req.layout) req.layout = id.layout;
    req.has_headers = id.has_headers;
    req.encoding = task.source_encoding;
    req.import_id = task.id;
    return run_tickbin_import(deps, engine, req);
  }
  QdmImportRequest req;
  req.csv_path = task.source_path;
  req.symbol = task.symbol;
  req.digits = task.digits;
  req.price_scale = task.price_scale;
  req.timezone_offset_minutes = task.timezone_offset_minutes;
  req.encoding = task.source_encoding;
  req.import_id = task.id;
  req.performance_mode = task.performance_mode;
  req.parallel_workers = task.parallel_workers;
  return run_qdm_v4_import(deps, engine, req);
}

}  // namespace vd::csv_import
