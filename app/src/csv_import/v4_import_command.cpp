#include "csv_import/v4_import_command.hpp"
#include "catalog/resource_locks.hpp"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "csv_import/progress_event.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/task_commands.hpp"
#include "csv_import/task_list.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/tickbin_import.hpp"
#include "platform/process.hpp"
#include "csv_importer/v4_import.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
namespace v4 = csv_importer::v4_import;
using dispatch::Args;
using dispatch::Reply;
using dispatch::States;
using nlohmann::json;

namespace {

constexpr std::string_view kStopped = "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。";

json optional_ms(const std::optional<std::int64_t>& ns) {
  return ns ? json(static_cast<double>(*ns) / 1e6) : json(nullptr);
}

// The staged sibling ".{name}.{pid}.tmp" of the final package folder.
stdfs::path staged_dir_for(const stdfs::path& final_dir) {
  std::string name = final_dir.filename().string();
  if (name.empty()) name = "tickpack-v4-local";
  return final_dir.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
}

struct ImportRequest {
  std::string csv_path;
  std::string symbol;
  std::uint32_t digits = 0;
  std::optional<std::uint64_t> price_scale;
  std::optional<std::int32_t> timezone_offset_minutes;
  std::optional<std::string> encoding;
  std::optional<std::string> import_id;
  std::optional<std::string> performance_mode;
  std::optional<std::uint64_t> parallel_workers;
};

class Commands {
 public:
  explicit Commands(CsvImportDeps deps) : deps_(std::move(deps)) {}

  Reply import_v4(replay::ReplayEngine& engine, const ImportRequest& req) {
    // Validation, in the order the page learns of its mistakes.
    const std::string symbol = trim_space(req.symbol);
    if (symbol.empty()) return Reply::error("symbol is required");
    if (req.digits > 10) return Reply::error("digits must be <= 10");
    if (req.price_scale && *req.price_scale == 0) return Reply::error("priceScale must be > 0");
    std::uint64_t scale = 1;
    for (std::uint32_t i = 0; i < req.digits; ++i) scale *= 10;
    if (req.price_scale) scale = *req.price_scale;
    if (auto ok = v4::check_symbol_for_file_names(symbol); !ok) return Reply::error(ok.error().display());

    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    const stdfs::path imports = *repo / "imports";
    std::error_code ec;
    stdfs::create_directories(imports, ec);
    if (ec) return Reply::error("create_dir_all: " + ec.message());

    const std::string import_id = req.import_id.value_or("csv-v4-" + std::to_string(now_ms()));
    auto flag = claim_running_import(import_id);
    if (!flag) return Reply::error(std::string(kImportStillRunning));
    struct Unregister {
      const std::string& id;
      ~Unregister() { unregister_running_import(id); }
    } unregister{import_id};

    const stdfs::path final_dir = imports / v4_output_dir_name(symbol, req.csv_path, import_id);
    // The symbol and the output folder stay taken for the whole import; a
    // data task holding either answers busy at once.
    auto hold = resource_locks::acquire({resource_locks::ResourceKey::asset(symbol), resource_locks::ResourceKey::target(final_dir)});
    if (!hold) return Reply::error(hold.error());

    const std::uint64_t csv_size = stdfs::file_size(req.csv_path, ec);
    if (ec) return Reply::error("CSV_IMPORT.SOURCE: 无法读取源文件 " + req.csv_path + ": " + ec.message());
    // The fast path reads UTF-8 (ASCII included); other encodings need the
    // transcoding step first.
    const std::string encoding = ascii_lower(trim_space(req.encoding.value_or("auto")));
    if (encoding != "auto" && encoding != "utf-8" && encoding != "utf8") {
      return Reply::error("CSV 编码 " + *req.encoding + " 需要先转码为 UTF-8，极速 QDM 导入暂只读取 UTF-8 文件");
    }

    v4::QdmV4ImportOptions o;
    o.symbol = symbol;
    o.import_task_id = import_id;
    o.digits = req.digits;
    o.price_scale = scale;
    o.timezone_offset_minutes = req.timezone_offset_minutes.value_or(0);
    o.cancel_flag = flag;
    std::string mode = ascii_lower(req.performance_mode.value_or(""));
    std::erase_if(mode, [](char c) { return c == ' ' || c == '\t' || c == '-' || c == '_'; });
    if (mode == "segmentparallel" || mode == "parallelsegment" || mode == "parallelmemory") {
      const std::uint64_t workers = req.parallel_workers.value_or(2);
      if (workers < 2 || workers > 16) return Reply::error("parallelWorkers must be between 2 and 16");
      o.segment_parallel = true;
      o.parallel_workers = workers;
    } else if (!mode.empty() && mode != "direct") {
      return Reply::error("unsupported QDM v4 import performanceMode: " + *req.performance_mode +
                          "; expected direct or segmentParallel");
    }

    // The job: stage, convert, publish.
    const stdfs::path staged = staged_dir_for(final_dir);
    stdfs::remove_all(staged, ec);
    if (ec) return Reply::error(csv_importer::ImportError::io(ec.message()).display());
    stdfs::create_directories(staged, ec);
    if (ec) return Reply::error(csv_importer::ImportError::io(ec.message()).display());
    auto summary = v4::import_qdm_csv(req.csv_path, staged, o, csv_size, [&](const v4::V4ImportProgress& p) {
      emit_progress(import_id, p);
    });
    if (!summary) {
      stdfs::remove_all(staged, ec);
      return Reply::error(flag->load() ? std::string(kStopped) : summary.error().display());
    }
    if (auto published = v4::publish_output_dir(staged, final_dir); !published) {
      stdfs::remove_all(staged, ec);
      return Reply::error(published.error().display());
    }
    if (flag->load()) return Reply::error(std::string(kStopped));
    if (deps_.start_background_bars) deps_.start_background_bars(*repo, final_dir, import_id);

    const stdfs::path manifest = final_dir / "manifest.json";
    const std::string manifest_text = replay::path_text(manifest);
    auto opened = engine.open_session(
        manifest, project::default_project_state(deps_.fresh_record_settings(), manifest_text));
    if (!opened) {
      return Reply::error("CSV 已导入到 " + manifest_text + "，但打开生成 TickPack 失败: " + opened.error().display());
    }
    json reply = json::object();
    reply["meta"] = json::parse(opened->to_json());
    reply["summary"] = summary_json(*summary, manifest_text);
    return Reply::json(reply.dump());
  }

  Reply import_csv(replay::ReplayEngine& engine, const TickbinImportRequest& req) {
    auto reply = run_tickbin_import(deps_, engine, req);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  Reply list_tasks() {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto listed = list_csv_import_tasks(*repo);
    if (!listed) return Reply::error(listed.error());
    return Reply::json(std::move(*listed));
  }

  Reply cancel(const std::string& import_id) {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto reply = cancel_import_task(*repo, import_id);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

  Reply cleanup(const replay::ReplayEngine& engine, const std::string& import_id) {
    auto repo = deps_.repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto reply = cleanup_import_task(*repo, engine, import_id);
    if (!reply) return Reply::error(reply.error());
    return Reply::json(std::move(*reply));
  }

 private:
  void emit_progress(const std::string& import_id, const v4::V4ImportProgress& p) const {
    emit_csv_import_progress(deps_.emit_event, import_id,
                             {p.rows_read, p.rows_written, p.rows_skipped, p.bytes_read, p.total_bytes},
                             v4::phase_label(p.phase), false, std::nullopt);
  }

  static json summary_json(const v4::QdmV4ImportSummary& s, const std::string& manifest_text) {
    json j = json::object();
    j["layoutLabel"] = "QDM DateTime,Bid,Ask,Volume";
    j["rowsRead"] = s.rows_read;
    j["rowsWritten"] = s.rows_written;
    j["rowsSkipped"] = s.rows_skipped;
    j["firstMs"] = static_cast<double>(s.first_ns) / 1e6;
    j["lastMs"] = static_cast<double>(s.last_ns) / 1e6;
    j["outputPath"] = manifest_text;
    j["chunkCount"] = s.chunk_count;
    j["m1BarCount"] = s.m1_bar_count;
    j["tickDuplicateCount"] = s.tick_duplicate_count;
    j["tickGapCount"] = s.tick_gap_count;
    j["maxTickGapMs"] = s.tick_gap_count > 0 ? json(static_cast<double>(s.max_tick_gap_ns) / 1e6) : json(nullptr);
    j["maxTickGapStartMs"] = optional_ms(s.max_tick_gap_start_ns);
    j["maxTickGapEndMs"] = optional_ms(s.max_tick_gap_end_ns);
    j["maxSpreadRaw"] = s.max_spread_raw;
    j["maxSpreadTimeMs"] = optional_ms(s.max_spread_time_ns);
    j["maxSpreadBidRaw"] = s.max_spread_bid_raw ? json(*s.max_spread_bid_raw) : json(nullptr);
    j["maxSpreadAskRaw"] = s.max_spread_ask_raw ? json(*s.max_spread_ask_raw) : json(nullptr);
    j["performanceMode"] = s.performance_mode;
    std::string note = s.rows_skipped != 0
                           ? "极速 QDM 导入完成，跳过 " + std::to_string(s.rows_skipped) + " 行表头或空行，已生成 "
                           : std::string("极速 QDM 导入完成，已生成 ");
    note += std::to_string(s.chunk_count) + " 个 TickPack v4-local 分片和 " + std::to_string(s.m1_bar_count) +
            " 根 M1 K线缓存。";
    j["notes"] = json::array({note});
    return j;
  }

  CsvImportDeps deps_;
};

}  // namespace

std::string v4_output_dir_name(std::string_view symbol, const stdfs::path& csv_path, std::string_view import_id) {
  std::string stem = csv_path.stem().string();
  if (stem.empty()) stem = "ticks";
  return project::sanitize_file_name(symbol) + "_" + project::sanitize_file_name(stem) + "_" +
         project::sanitize_file_name(import_id) + "_v4_local.tickpack";
}

Status attach_csv_import_commands(dispatch::Dispatcher& d, CsvImportDeps deps) {
  auto c = std::make_shared<Commands>(std::move(deps));
  VD_TRY(d.attach("jvr_import_qdm_csv_v4_local", [c](const Args& a, const States& s) {
    ImportRequest req;
    req.csv_path = a.path("csvPath");
    req.symbol = a.str("symbol");
    req.digits = a.u32("digits");
    req.price_scale = a.opt_uint("priceScale");
    req.timezone_offset_minutes = a.opt_i32("timezoneOffsetMinutes");
    req.encoding = a.opt_str("encoding");
    req.import_id = a.opt_str("importId");
    req.performance_mode = a.opt_str("performanceMode");
    req.parallel_workers = a.opt_uint("parallelWorkers");
    return c->import_v4(s.get<replay::ReplayEngine>(dispatch::kEngineState), req);
  }));
  VD_TRY(d.define_type("CsvImportLayout", &read_worker_layout));
  VD_TRY(d.attach("jvr_import_csv", [c](const Args& a, const States& s) {
    TickbinImportRequest req;
    req.csv_path = a.path("csvPath");
    req.symbol = a.str("symbol");
    req.digits = a.u32("digits");
    req.lenient = a.boolean("lenient");
    req.max_bad = a.uint("maxBad");
    req.timezone_offset_minutes = a.opt_i32("timezoneOffsetMinutes");
    if (const auto* layout = a.named<CsvImportWorkerLayout>("layout")) req.layout = *layout;
    req.has_headers = a.opt_bool("hasHeaders");
    req.encoding = a.opt_str("encoding");
    req.import_id = a.opt_str("importId");
    return c->import_csv(s.get<replay::ReplayEngine>(dispatch::kEngineState), req);
  }));
  VD_TRY(d.attach("jvr_list_csv_import_tasks", [c](const Args&, const States&) { return c->list_tasks(); }));
  VD_TRY(d.attach("jvr_cancel_csv_import_task", [c](const Args& a, const States&) {
    return c->cancel(a.str("importId"));
  }));
  VD_TRY(d.attach("jvr_cleanup_csv_import_task", [c](const Args& a, const States& s) {
    return c->cleanup(s.get<replay::ReplayEngine>(dispatch::kEngineState), a.str("importId"));
  }));
  return {};
}

}  // namespace vd::csv_import
