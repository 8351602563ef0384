// The project record: what a replay needs to resume (account settings,
// cursor, trade log) and the whole state of the page, one JSON document per
// data file.
//
// Reading (`ProjectDiskState::deserialize`) follows one set of rules at every
// level of the record: keys match exactly; unknown keys are skipped and not
// kept; a key given twice fails; a missing key takes its default, except
// "tickbinPath" and "initialBalance"; null is accepted only by the members
// held as any JSON value and by the two optional labels; a float member takes
// any number, an unsigned member only a non-negative integer of its width.
// Each record may also be given as an array of its member values in order.
// Inside a member held as any JSON value a repeated key keeps its last value.
// Nesting is limited to 128 levels; only white space may surround the
// document (a byte-order mark is an error). Errors carry a line and column.
//
// Writing gives every key in declaration order; "ui.wave" is the only member
// that can be left out (see WaveProjectSettings). The pretty form is the
// file's, the compact form the command replies'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "project/account_types.hpp"
#include "project_json/json_writer.hpp"
#include "project_json/opaque_json.hpp"
#include "project/trade_action.hpp"
#include "project/wave_settings/wave_settings.hpp"

namespace vd::project {

// The reader's complaint and where it stood (1-based; 0 when unknown).
struct RecordReadError {
  std::string message;  // "missing field `tickbinPath`"
  std::size_t line = 0;
  std::size_t column = 0;
  // "missing field `tickbinPath` at line 3 column 1"
  std::string display() const;
};

inline constexpr std::size_t kRecordMaxDepth = 128;

struct ProjectUiState {
  OpaqueJson shapes = OpaqueJson::empty_array();
  OpaqueJson journal = OpaqueJson::empty_array();
  OpaqueJson bookmarks = OpaqueJson::empty_array();
  OpaqueJson price_alerts = OpaqueJson::empty_array();
  OpaqueJson reminders = OpaqueJson::empty_array();
  OpaqueJson oco_pairs = OpaqueJson::empty_array();
  OpaqueJson pending_protections = OpaqueJson::empty_array();
  OpaqueJson risk = OpaqueJson::empty_object();
  OpaqueJson indicators = OpaqueJson::empty_array();
  OpaqueJson structure_layers = OpaqueJson::empty_object();
  WaveProjectSettings wave;
  OpaqueJson external_trade_history = OpaqueJson::empty_array();
  OpaqueJson equity_curve = OpaqueJson::empty_array();
  OpaqueJson session = OpaqueJson::empty_object();
  std::optional<std::string> granularity;
  std::optional<std::string> secondary_granularity;
  bool tick_trace_enabled = true;
  bool show_trade_markers = false;

  // Writes the member "ui" and its object.
  void serialize(JsonWriter& w) const;
  friend bool operator==(const ProjectUiState&, const ProjectUiState&) = default;
};

struct ProjectDiskState {
  std::uint32_t version = 1;
  std::string tickbin_path;
  AccountSettings account_settings;
  std::uint64_t cursor = 0;
  std::vector<TradeAction> trade_log;
  ProjectUiState ui;
  std::uint64_t updated_at_ms = 0;

  // The whole document, complete in memory; refuses a record holding a
  // non-finite number or text that is not UTF-8.
  Result<std::string, std::string> serialize(JsonLayout layout = JsonLayout::Pretty) const;
  static Result<ProjectDiskState, RecordReadError> deserialize(std::string_view text);
  friend bool operator==(const ProjectDiskState&, const ProjectDiskState&) = default;
};

// The highest record version this program reads and writes.
inline constexpr std::uint32_t kProjectRecordVersion = 1;

// Member writers shared with other records (the account snapshot, replies).
void serialize_cost_model(JsonWriter& w, const CostModel& model);  // the member "costModel"
void serialize_account_settings(JsonWriter& w, const AccountSettings& settings);  // "accountSettings"
void serialize_side_field(JsonWriter& w, Side side);  // the member "side"
void serialize_trade_action(JsonWriter& w, const TradeAction& action);  // one object
void serialize_trade_log(JsonWriter& w, const std::vector<TradeAction>& log);  // the member "tradeLog"
std::string_view position_mode_text(PositionMode mode);  // "hedging" / "netting"

// The checks of ui.wave that a save applies before anything changes: the
// strict check of settings the loader took apart, or the size and limits of
// a value it kept verbatim; the error is the text the page shows.
Status check_wave_settings(const WaveProjectSettings& wave);

// The cost model of an already parsed JSON value (an object or the array
// form), with the record reader's rules and texts; no range is checked.
Result<CostModel, std::string> cost_model_from_json_value(const nlohmann::json& value);

}  // namespace vd::project
