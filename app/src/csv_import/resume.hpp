// Resuming an import task that stopped before it completed (interrupted by a
// shutdown, cancelled or failed): the task must be resumable, its leftover
// temporaries are removed under the symbol's and the output's resource keys,
// and the same runner starts again from the beginning with the parameters
// the row stored and the same import id, so that the rerun resets and reuses
// the row. A standard import keeps its bad-row rules and its layout as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "csv_import/import_deps.hpp"
#include "csv_import/worker_files.hpp"

namespace vd::replay {
class ReplayEngine;
}

namespace vd::csv_import {

inline constexpr std::string_view kCannotResume = "该导入任务当前不可继续。";

// The layout a stored layout id names ("auto_detect:", "qdm_datetime_bid_ask_volume:",
// "tick_custom:d.._t.._b.._a..:", "ohlc_custom:d.._t.._o.._h.._l.._c.._v.._s..:",
// each followed by "with_headers" or "no_headers"). Never fails: a text that
// does not name a layout gives none, and the runner detects the columns.
struct ParsedLayoutId {
  std::optional<CsvImportWorkerLayout> layout;
  bool has_headers = true;
};
ParsedLayoutId parse_layout_id(std::string_view stored);

// jvr_resume_csv_import_task: the rerun's import reply ({"meta", "summary"})
// or the error text (the recovery hint when the task may not be resumed).
Result<std::string, std::string> resume_import_task(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                    const std::string& import_id);

}  // namespace vd::csv_import
