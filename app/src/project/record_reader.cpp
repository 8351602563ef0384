// The record reader: one pass of nlohmann's SAX parser over the text, driven
// by a table of each record's members, so that errors name the key and the
// place where the reader stood. Members held as any JSON value are built as
// trees on the way; trade actions are collected member by member and checked
// when their object ends, since their tag may come last.
#include <array>
#include <cstring>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "project/record.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;
using json::describe;
using json::invalid_type;
using json::invalid_value;

// ---- value conversions shared by records and trade actions ----

Result<std::uint64_t, std::string> to_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > max) return unexpected(invalid_value(v, name));
    return u;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return unexpected(invalid_value(v, name));
    return static_cast<std::uint64_t>(i);
  }
  return unexpected(invalid_type(v, name));
}

Result<std::int64_t, std::string> to_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return unexpected(invalid_value(v, "i64"));
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return unexpected(invalid_type(v, "i64"));
}

Result<double, std::string> to_f64(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return unexpected(invalid_type(v, "f64"));
}

// A unit-only enumeration: its name as a string, or a map with one member
// named after it whose value is null or an empty map.
Result<std::size_t, std::string> to_unit_enum(const Json& v, const std::string_view* names, std::size_t count) {
  auto expected_list = [&] {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) s += (i + 1 == count) ? (count == 2 ? " or " : ", ") : ", ";
      s += "`" + std::string(names[i]) + "`";
    }
    return s;
  };
  auto find = [&](const std::string& name) -> Result<std::size_t, std::string> {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    return unexpected("unknown variant `" + name + "`, expected " + expected_list());
  };
  if (v.is_string()) return find(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return unexpected(std::string("invalid value: map, expected map with a single key"));
    auto it = v.begin();
    auto index = find(it.key());
    if (!index) return index;
    if (!it.value().is_null() && !(it.value().is_object() && it.value().empty())) {
      return unexpected(invalid_type(it.value(), "unit"));
    }
    return index;
  }
  return unexpected(invalid_type(v, "string or map"));
}

constexpr std::array<std::string_view, 2> kSideNames = {"buy", "sell"};
constexpr std::array<std::string_view, 2> kPositionModeNames = {"hedging", "netting"};

Result<Side, std::string> to_side(const Json& v) {
  auto i = to_unit_enum(v, kSideNames.data(), kSideNames.size());
  if (!i) return unexpected(std::move(i).error());
  return static_cast<Side>(*i);
}

Result<PositionMode, std::string> to_position_mode(const Json& v) {
  auto i = to_unit_enum(v, kPositionModeNames.data(), kPositionModeNames.size());
  if (!i) return unexpected(std::move(i).error());
  return static_cast<PositionMode>(*i);
}

// ---- trade actions ----

Status convert_field(const Json& v, std::uint64_t& out) {
  auto r = to_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!r) return unexpected(std::move(r).error());
  out = *r;
  return {};
}
Status convert_field(const Json& v, std::int64_t& out) {
  auto r = to_i64(v);
  if (!r) return unexpected(std::move(r).error());
  out = *r;
  return {};
}
Status convert_field(const Json& v, double& out) {
  auto r = to_f64(v);
  if (!r) return unexpected(std::move(r).error());
  out = *r;
  return {};
}
Status convert_field(const Json& v, Side& out) {
  auto r = to_side(v);
  if (!r) return unexpected(std::move(r).error());
  out = *r;
  return {};
}
template <class T>
Status convert_field(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T t{};
  VD_TRY(convert_field(v, t));
  out = t;
  return {};
}

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

constexpr std::array<std::string_view, 16> kActionTags = {
    "placeMarket", "placeProtectedMarket", "placeProtectedLimit", "placeProtectedStop",
    "placeLimit",  "placeLinkedLimit",     "placeStop",           "placeLinkedStop",
    "cancel",      "setOcoPair",           "clearOcoPair",        "modifyOrder",
    "replaceSl",   "replaceTp",            "closeAll",            "closePartial"};

// Every key any variant uses; other keys are skipped without being kept.
constexpr std::array<std::string_view, 14> kActionKeys = {
    "cursor", "side", "volume", "limitPrice", "stopPrice", "sl", "tp", "linkedPosition",
    "orderId", "a", "b", "price", "positionId", "createdAtNs"};

std::string unknown_action_variant(const std::string& tag) {
  std::string s = "unknown variant `" + tag + "`, expected one of ";
  for (std::size_t i = 0; i < kActionTags.size(); ++i) {
    if (i > 0) s += ", ";
    s += "`" + std::string(kActionTags[i]) + "`";
  }
  return s;
}

using Members = std::vector<std::pair<std::string_view, Json>>;

template <class A>
Result<TradeAction, std::string> action_from_members(const Members& members) {
  A action{};
  constexpr auto fields = A::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  std::array<bool, n> seen{};
  for (const auto& [key, value] : members) {
    Status status;
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          (
              [&] {
                if (status && f.key == key) {
                  if (seen[i]) {
                    status = unexpected("duplicate field `" + std::string(key) + "`");
                  } else {
                    seen[i] = true;
                    status = convert_field(value, action.*(f.member));
                  }
                }
                ++i;
              }(),
              ...);
        },
        fields);
    if (!status) return unexpected(std::move(status).error());
  }
  std::string missing;
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (
            [&] {
              using T = std::remove_cvref_t<decltype(action.*(f.member))>;
              if (missing.empty() && !seen[i] && !is_optional<T>) missing = std::string(f.key);
              ++i;
            }(),
            ...);
      },
      fields);
  if (!missing.empty()) return unexpected(json::missing_field(missing));
  return TradeAction{action};
}

template <class A>
Result<TradeAction, std::string> action_from_array(const std::vector<Json>& values) {
  A action{};
  constexpr auto fields = A::fields();
  constexpr std::size_t k = std::tuple_size_v<decltype(fields)>;
  Status status;
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (
            [&] {
              if (status && i < values.size()) status = convert_field(values[i], action.*(f.member));
              ++i;
            }(),
            ...);
      },
      fields);
  if (!status) return unexpected(std::move(status).error());
  if (values.size() < k) {
    return unexpected("invalid length " + std::to_string(values.size()) + ", expected struct variant TradeAction::" +
                      std::string(A::kName) + " with " + std::to_string(k) + " elements");
  }
  if (values.size() > k) {
    return unexpected("invalid length " + std::to_string(values.size()) + ", expected " + std::to_string(k) +
                      " elements in sequence");
  }
  return TradeAction{action};
}

template <std::size_t... I>
Result<TradeAction, std::string> build_action(std::size_t tag, const Members* members, const std::vector<Json>* values,
                                              std::index_sequence<I...>) {
  Result<TradeAction, std::string> out = unexpected(std::string("unreachable"));
  (
      [&] {
        if (tag == I) {
          using A = std::variant_alternative_t<I, TradeAction::Variant>;
          out = members ? action_from_members<A>(*members) : action_from_array<A>(*values);
        }
      }(),
      ...);
  return out;
}

Result<std::size_t, std::string> action_tag(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kActionTags.size(); ++i) {
    if (kActionTags[i] == s) return i;
  }
  return unexpected(unknown_action_variant(s));
}

// ---- record tables ----

enum class MemberType { U32, U64, F64, String, OptString, Bool, Mode, Record, TradeLog, Opaque, Wave };
enum class RecordKind { Disk, Account, Cost, Ui };

struct MemberSpec {
  std::string_view key;
  MemberType type;
  bool required = false;
  RecordKind child = RecordKind::Disk;  // for MemberType::Record
};

constexpr MemberSpec kDiskMembers[] = {
    {"version", MemberType::U32},
    {"tickbinPath", MemberType::String, true},
    {"accountSettings", MemberType::Record, false, RecordKind::Account},
    {"cursor", MemberType::U64},
    {"tradeLog", MemberType::TradeLog},
    {"ui", MemberType::Record, false, RecordKind::Ui},
    {"updatedAtMs", MemberType::U64},
};
constexpr MemberSpec kAccountMembers[] = {
    {"initialBalance", MemberType::F64, true},
    {"positionMode", MemberType::Mode},
    {"costModel", MemberType::Record, false, RecordKind::Cost},
};
constexpr MemberSpec kCostMembers[] = {
    {"contractSize", MemberType::F64},   {"leverage", MemberType::F64},       {"commissionPerLotSide", MemberType::F64},
    {"slippagePoints", MemberType::F64}, {"swapLongPerLot", MemberType::F64}, {"swapShortPerLot", MemberType::F64},
    {"tripleSwapWeekday", MemberType::U32}, {"pointSize", MemberType::F64}, {"stopOutLevel", MemberType::F64},
};
constexpr MemberSpec kUiMembers[] = {
    {"shapes", MemberType::Opaque},
    {"journal", MemberType::Opaque},
    {"bookmarks", MemberType::Opaque},
    {"priceAlerts", MemberType::Opaque},
    {"reminders", MemberType::Opaque},
    {"ocoPairs", MemberType::Opaque},
    {"pendingProtections", MemberType::Opaque},
    {"risk", MemberType::Opaque},
    {"indicators", MemberType::Opaque},
    {"structureLayers", MemberType::Opaque},
    {"wave", MemberType::Wave},
    {"externalTradeHistory", MemberType::Opaque},
    {"equityCurve", MemberType::Opaque},
    {"session", MemberType::Opaque},
    {"granularity", MemberType::OptString},
    {"secondaryGranularity", MemberType::OptString},
    {"tickTraceEnabled", MemberType::Bool},
    {"showTradeMarkers", MemberType::Bool},
};

struct RecordSchema {
  std::string_view name;
  const MemberSpec* members;
  std::size_t count;
};

RecordSchema schema_of(RecordKind k) {
  switch (k) {
    case RecordKind::Disk:
      return {"struct ProjectDiskState", kDiskMembers, std::size(kDiskMembers)};
    case RecordKind::Account:
      return {"struct AccountSettings", kAccountMembers, std::size(kAccountMembers)};
    case RecordKind::Cost:
      return {"struct CostModel", kCostMembers, std::size(kCostMembers)};
    case RecordKind::Ui:
      return {"struct ProjectUiState", kUiMembers, std::size(kUiMembers)};
  }
  return {};
}

// Where member `i` of a record lives.
void* member_ptr(RecordKind k, void* target, std::size_t i) {
  switch (k) {
    case RecordKind::Disk: {
      auto* s = static_cast<ProjectDiskState*>(target);
      void* p[] = {&s->version, &s->tickbin_path, &s->account_settings, &s->cursor, &s->trade_log, &s->ui,
                   &s->updated_at_ms};
      return p[i];
    }
    case RecordKind::Account: {
      auto* s = static_cast<AccountSettings*>(target);
      void* p[] = {&s->initial_balance, &s->position_mode, &s->cost_model};
      return p[i];
    }
    case RecordKind::Cost: {
      auto* s = static_cast<CostModel*>(target);
      void* p[] = {&s->contract_size,     &s->leverage,           &s->commission_per_lot_side,
                   &s->slippage_points,   &s->swap_long_per_lot,  &s->swap_short_per_lot,
                   &s->triple_swap_weekday, &s->point_size,       &s->stop_out_level};
      return p[i];
    }
    case RecordKind::Ui: {
      auto* s = static_cast<ProjectUiState*>(target);
      void* p[] = {&s->shapes,         &s->journal,      &s->bookmarks,
                   &s->price_alerts,   &s->reminders,    &s->oco_pairs,
                   &s->pending_protections, &s->risk,    &s->indicators,
                   &s->structure_layers, &s->wave,       &s->external_trade_history,
                   &s->equity_curve,   &s->session,      &s->granularity,
                   &s->secondary_granularity, &s->tick_trace_enabled, &s->show_trade_markers};
      return p[i];
    }
  }
  return nullptr;
}

// What a record member becomes when the record starts (its in-record default
// where that differs from the type's own).
void start_record(RecordKind k, void* target) {
  if (k == RecordKind::Account) static_cast<AccountSettings*>(target)->position_mode = PositionMode::Netting;
}

// ---- the SAX handler ----

constexpr int kSkip = -1;
constexpr int kNone = -2;
constexpr int kTag = -3;

class RecordSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  RecordSax(RecordKind root, void* target, const std::size_t* consumed, std::size_t text_size)
      : root_(root), root_target_(target), consumed_(consumed), text_size_(text_size) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  // The lexer has read one character past a number (unless the text ended).
  bool number_integer(number_integer_t v) { return number(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return number(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return number(Json(v)); }
  bool string(string_t& v) { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& k) {
    if (skip_depth_ > 0) return true;
    if (!tree_stack_.empty()) {
      tree_pending_ = &(*tree_stack_.back())[k];  // a repeated key keeps its last value
      return true;
    }
    Frame& f = frames_.back();
    if (f.kind == FrameKind::Record) {
      const RecordSchema schema = schema_of(f.record);
      f.pending = kSkip;
      for (std::size_t i = 0; i < schema.count; ++i) {
        if (schema.members[i].key == k) {
          if (f.seen & (1u << i)) return fail("duplicate field `" + k + "`");
          f.seen |= 1u << i;
          f.pending = static_cast<int>(i);
          break;
        }
      }
      return true;
    }
    // A trade action in object form.
    if (k == "type") {
      if (f.tag) return fail("duplicate field `type`");
      f.pending = kTag;
      return true;
    }
    f.pending = kSkip;
    for (auto name : kActionKeys) {
      if (name == k) {
        f.pending = 0;
        f.members.emplace_back(name, Json());
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (message_.empty()) {
      std::string what = ex.what();
      if (what.rfind("[json.exception", 0) == 0) {
        if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        if (what.rfind("parse error", 0) == 0) {
          if (auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
        }
      }
      message_ = what;
      error_offset_ = position;
    }
    return false;
  }

  const std::string& message() const { return message_; }
  std::optional<std::size_t> error_offset() const { return error_offset_; }

 private:
  enum class FrameKind { Record, TradeLog, Action };
  struct Frame {
    FrameKind kind;
    RecordKind record = RecordKind::Disk;
    void* target = nullptr;
    bool array_form = false;
    std::size_t pos = 0;      // next element of an array form
    std::uint32_t seen = 0;   // members seen, by index
    int pending = kNone;      // member that the next value belongs to
    // Trade actions.
    std::optional<std::size_t> tag;
    Members members;
    std::vector<Json> values;
  };
  // Where a finished tree goes.
  enum class TreeSink { RecordMember, ActionMember, ActionElement };

  bool fail(std::string message) {
    if (message_.empty()) {
      message_ = std::move(message);
      error_offset_ = *consumed_ - lookahead_;
    }
    return false;
  }

  bool number(Json&& v) {
    lookahead_ = (*consumed_ > 0 && *consumed_ < text_size_) ? 1 : 0;
    const bool ok = scalar(std::move(v));
    lookahead_ = 0;
    return ok;
  }

  // The member index of the next value of a record frame, kSkip, or fails.
  bool next_record_member(Frame& f, int& index) {
    if (!f.array_form) {
      index = f.pending;
      f.pending = kNone;
      return true;
    }
    const RecordSchema schema = schema_of(f.record);
    if (f.pos >= schema.count) {
      return fail("invalid length " + std::to_string(f.pos + 1) + ", expected " + std::to_string(schema.count) +
                  " elements in sequence");
    }
    index = static_cast<int>(f.pos++);
    return true;
  }

  bool start(bool array) {
    if (++depth_ > kRecordMaxDepth) return fail("recursion limit exceeded");
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (!tree_stack_.empty()) {
      Json* v = tree_place(array ? Json::array() : Json::object());
      tree_stack_.push_back(v);
      return true;
    }
    if (frames_.empty()) {  // the document itself
      Frame f{FrameKind::Record, root_, root_target_, array};
      start_record(root_, root_target_);
      frames_.push_back(std::move(f));
      return true;
    }
    Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::Record: {
        int i = 0;
        if (!next_record_member(f, i)) return false;
        if (i == kSkip) {
          skip_depth_ = 1;
          return true;
        }
        const MemberSpec& m = schema_of(f.record).members[i];
        void* p = member_ptr(f.record, f.target, static_cast<std::size_t>(i));
        switch (m.type) {
          case MemberType::Record: {
            Frame child{FrameKind::Record, m.child, p, array};
            start_record(m.child, p);
            frames_.push_back(std::move(child));
            return true;
          }
          case MemberType::TradeLog:
            if (!array) return fail(invalid_type(Json::object(), "a sequence"));
            frames_.push_back(Frame{FrameKind::TradeLog, RecordKind::Disk, p});
            return true;
          case MemberType::Opaque:
          case MemberType::Wave:
          case MemberType::Mode:
            begin_tree(array, TreeSink::RecordMember, static_cast<std::size_t>(i));
            return true;
          default:
            return fail(invalid_type(array ? Json::array() : Json::object(), expected_name(m)));
        }
      }
      case FrameKind::TradeLog: {
        Frame a{FrameKind::Action, RecordKind::Disk, nullptr, array};
        frames_.push_back(std::move(a));
        return true;
      }
      case FrameKind::Action: {
        if (f.array_form) {
          if (!f.tag) return fail(invalid_type(array ? Json::array() : Json::object(), "variant identifier"));
          begin_tree(array, TreeSink::ActionElement, 0);
          return true;
        }
        if (f.pending == kTag) return fail(invalid_type(array ? Json::array() : Json::object(), "variant identifier"));
        if (f.pending == kSkip) {
          skip_depth_ = 1;
          return true;
        }
        begin_tree(array, TreeSink::ActionMember, 0);
        return true;
      }
    }
    return true;
  }

  bool end() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (!tree_stack_.empty()) {
      tree_stack_.pop_back();
      if (tree_stack_.empty()) return finish_tree();
      return true;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    switch (f.kind) {
      case FrameKind::Record:
        return finish_record(f);
      case FrameKind::TradeLog:
        return true;
      case FrameKind::Action:
        return finish_action(f);
    }
    return true;
  }

  bool finish_record(const Frame& f) {
    const RecordSchema schema = schema_of(f.record);
    for (std::size_t i = 0; i < schema.count; ++i) {
      const bool present = f.array_form ? i < f.pos : (f.seen & (1u << i)) != 0;
      if (present || !schema.members[i].required) continue;
      if (f.array_form) {
        return fail("invalid length " + std::to_string(f.pos) + ", expected " + std::string(schema.name) + " with " +
                    std::to_string(schema.count) + " elements");
      }
      return fail(json::missing_field(schema.members[i].key));
    }
    return true;
  }

  bool finish_action(Frame& f) {
    if (!f.tag) return fail(json::missing_field("type"));
    auto* log = static_cast<std::vector<TradeAction>*>(frames_.back().target);
    auto action = f.array_form
                      ? build_action(*f.tag, nullptr, &f.values, std::make_index_sequence<16>())
                      : build_action(*f.tag, &f.members, nullptr, std::make_index_sequence<16>());
    if (!action) return fail(std::move(action).error());
    log->push_back(std::move(*action));
    return true;
  }

  std::string_view expected_name(const MemberSpec& m) {
    switch (m.type) {
      case MemberType::U32: return "u32";
      case MemberType::U64: return "u64";
      case MemberType::F64: return "f64";
      case MemberType::String: return "a string";
      case MemberType::OptString: return "a string";
      case MemberType::Bool: return "a boolean";
      case MemberType::Mode: return "string or map";
      case MemberType::Record: return schema_of(m.child).name;
      case MemberType::TradeLog: return "a sequence";
      default: return "any value";
    }
  }

  // A finished value of record member `i`.
  bool set_member(Frame& f, std::size_t i, Json&& v) {
    const MemberSpec& m = schema_of(f.record).members[i];
    void* p = member_ptr(f.record, f.target, i);
    switch (m.type) {
      case MemberType::U32: {
        auto r = to_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!r) return fail(std::move(r).error());
        *static_cast<std::uint32_t*>(p) = static_cast<std::uint32_t>(*r);
        return true;
      }
      case MemberType::U64: {
        auto r = to_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
        if (!r) return fail(std::move(r).error());
        *static_cast<std::uint64_t*>(p) = *r;
        return true;
      }
      case MemberType::F64: {
        auto r = to_f64(v);
        if (!r) return fail(std::move(r).error());
        *static_cast<double*>(p) = *r;
        return true;
      }
      case MemberType::String:
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        *static_cast<std::string*>(p) = std::move(v.get_ref<std::string&>());
        return true;
      case MemberType::OptString: {
        auto* s = static_cast<std::optional<std::string>*>(p);
        if (v.is_null()) {
          s->reset();
          return true;
        }
        if (!v.is_string()) return fail(invalid_type(v, "a string"));
        *s = std::move(v.get_ref<std::string&>());
        return true;
      }
      case MemberType::Bool:
        if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
        *static_cast<bool*>(p) = v.get<bool>();
        return true;
      case MemberType::Mode: {
        auto r = to_position_mode(v);
        if (!r) return fail(std::move(r).error());
        *static_cast<PositionMode*>(p) = *r;
        return true;
      }
      case MemberType::Opaque:
        *static_cast<OpaqueJson*>(p) = OpaqueJson(std::move(v));
        return true;
      case MemberType::Wave: {
        *static_cast<WaveProjectSettings*>(p) = normalize_wave_settings(v);
        return true;
      }
      case MemberType::Record:
      case MemberType::TradeLog:
        return fail(invalid_type(v, expected_name(m)));
    }
    return true;
  }

  bool scalar(Json&& v) {
    if (skip_depth_ > 0) return true;
    if (!tree_stack_.empty()) {
      tree_place(std::move(v));
      return true;
    }
    if (frames_.empty()) return fail(invalid_type(v, schema_of(root_).name));
    Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::Record: {
        int i = 0;
        if (!next_record_member(f, i)) return false;
        if (i == kSkip) return true;
        return set_member(f, static_cast<std::size_t>(i), std::move(v));
      }
      case FrameKind::TradeLog:
        return fail(invalid_type(v, "internally tagged enum TradeAction"));
      case FrameKind::Action:
        return action_value(f, std::move(v));
    }
    return true;
  }

  bool action_value(Frame& f, Json&& v) {
    if (f.array_form) {
      if (!f.tag) {
        auto t = action_tag(v);
        if (!t) return fail(std::move(t).error());
        f.tag = *t;
        return true;
      }
      f.values.push_back(std::move(v));
      return true;
    }
    if (f.pending == kTag) {
      auto t = action_tag(v);
      if (!t) return fail(std::move(t).error());
      f.tag = *t;
    } else if (f.pending != kSkip) {
      f.members.back().second = std::move(v);
    }
    f.pending = kNone;
    return true;
  }

  void begin_tree(bool array, TreeSink sink, std::size_t member) {
    tree_ = array ? Json::array() : Json::object();
    tree_stack_.push_back(&tree_);
    tree_sink_ = sink;
    tree_member_ = member;
  }

  Json* tree_place(Json&& v) {
    if (tree_stack_.empty()) return nullptr;
    Json* top = tree_stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *tree_pending_ = std::move(v);
    return tree_pending_;
  }

  bool finish_tree() {
    Frame& f = frames_.back();
    Json v = std::move(tree_);
    tree_ = Json();
    switch (tree_sink_) {
      case TreeSink::RecordMember:
        return set_member(f, tree_member_, std::move(v));
      case TreeSink::ActionMember:
        f.members.back().second = std::move(v);
        f.pending = kNone;
        return true;
      case TreeSink::ActionElement:
        f.values.push_back(std::move(v));
        return true;
    }
    return true;
  }

  RecordKind root_;
  void* root_target_;
  const std::size_t* consumed_;
  std::size_t text_size_;
  std::size_t lookahead_ = 0;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  Json tree_;
  std::vector<Json*> tree_stack_;
  Json* tree_pending_ = nullptr;
  TreeSink tree_sink_ = TreeSink::RecordMember;
  std::size_t tree_member_ = 0;
  std::string message_;
  std::optional<std::size_t> error_offset_;
};

Status read_record(std::string_view text, RecordKind root, void* target, RecordReadError& error) {
  auto fail_at = [&](std::string message, std::size_t offset) {
    error.message = std::move(message);
    std::tie(error.line, error.column) = json::line_column(text, offset);
    return Status(unexpected(std::string()));
  };
  // The parser would skip a byte-order mark; the record format has none.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) return fail_at("expected value", 0);
  std::size_t consumed = 0;
  RecordSax sax(root, target, &consumed, text.size());
  json::CountingIterator first{text.data(), text.data(), &consumed};
  json::CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail_at(e.what(), consumed);
  }
  if (!ok) {
    return fail_at(sax.message().empty() ? std::string("invalid JSON") : sax.message(),
                   sax.error_offset().value_or(consumed));
  }
  return {};
}

}  // namespace

std::string RecordReadError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<ProjectDiskState, RecordReadError> ProjectDiskState::deserialize(std::string_view text) {
  ProjectDiskState state;
  RecordReadError error;
  if (!read_record(text, RecordKind::Disk, &state, error)) return unexpected(std::move(error));
  return state;
}

Result<CostModel, std::string> cost_model_from_json_value(const nlohmann::json& value) {
  CostModel model;
  RecordReadError error;
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!read_record(text, RecordKind::Cost, &model, error)) return unexpected(std::move(error.message));
  return model;
}

}  // namespace vd::project
