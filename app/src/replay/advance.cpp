#include "replay/advance.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "common/checked.hpp"
#include "common/float_text.hpp"
#include "common/log.hpp"
#include "replay/playback.hpp"
#include "replay/trading.hpp"

namespace vd::replay {
namespace {

using project::TradeAction;

constexpr std::string_view kLogTarget = "tarvik_lib::replay::handle";

bool on(double v) { return std::isfinite(v) && v > 0; }

// maxHoldMinutes as nanoseconds, rounded half away from zero and held within
// the signed range; 0 means the rule is off.
std::int64_t hold_limit_ns(double minutes) {
  if (!on(minutes)) return 0;
  const double ns = std::round(minutes * 60 * 1'000'000'000);
  if (ns >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ns);
}

std::optional<double> time_ms_before(const tickbin::MarketDataSource& source, std::uint64_t cursor) {
  if (cursor == 0) return std::nullopt;
  auto t = source.tick_at(cursor - 1);
  if (!t) return std::nullopt;
  return broker::ns_to_ms(t->time_ns);
}

// Positions in creation order: once a position at the front has closed it
// stays closed, so the scans start after that closed prefix and stay short
// however many trades the session holds.
class PositionScan {
 public:
  std::size_t begin(const std::vector<broker::Position>& ps) {
    while (prefix_ < ps.size() && ps[prefix_].closed_at_ns) ++prefix_;
    return prefix_;
  }
  std::uint64_t closed_count(const std::vector<broker::Position>& ps) {
    std::uint64_t n = begin(ps);
    for (std::size_t i = prefix_; i < ps.size(); ++i) n += ps[i].closed_at_ns ? 1 : 0;
    return n;
  }

 private:
  std::size_t prefix_ = 0;
};

// The pending stop-loss (Stop) and take-profit (Limit) orders of the trailed
// position with the largest ids. Orders only ever leave Pending, so only the
// orders added since the last look are scanned, unless a remembered one has
// left Pending.
class Protection {
 public:
  Protection() = default;
  void refresh(const broker::Broker& b, std::uint64_t position) {
    if (position != position_) *this = Protection{position};
    scan(b, scanned_);
    if (!pending(b, sl_) || !pending(b, tp_)) {
      sl_ = tp_ = 0;
      scan(b, 0);
    }
  }
  const broker::Order* stop_loss(const broker::Broker& b) const { return sl_ ? b.find_order(sl_) : nullptr; }
  std::uint64_t take_profit() const { return tp_; }

 private:
  explicit Protection(std::uint64_t position) : position_(position) {}

  static bool pending(const broker::Broker& b, std::uint64_t id) {
    if (id == 0) return true;
    const broker::Order* o = b.find_order(id);
    return o && o->status == broker::OrderStatus::Pending;
  }
  void scan(const broker::Broker& b, std::size_t from) {
    const auto& orders = b.orders();
    for (std::size_t i = from; i < orders.size(); ++i) {
      const broker::Order& o = orders[i];
      if (o.status != broker::OrderStatus::Pending || o.linked_position != position_) continue;
      if (o.kind == broker::OrderKind::Stop) sl_ = std::max(sl_, o.id);
      if (o.kind == broker::OrderKind::Limit) tp_ = std::max(tp_, o.id);
    }
    scanned_ = orders.size();
  }

  std::uint64_t position_ = 0;
  std::size_t scanned_ = 0;
  std::uint64_t sl_ = 0;  // 0: none
  std::uint64_t tp_ = 0;
};

bool has_quote(const broker::Broker& b) {
  const double bid = b.last_bid(), ask = b.last_ask();
  return b.last_tick_ns() && std::isfinite(bid) && std::isfinite(ask) && bid > 0 && ask > 0 && bid <= ask;
}

// Closes a position at the last quote as one step: when the close cannot be
// filled the broker is put back as it was, so the position keeps the
// stop-loss and take-profit that placing the closing order cancelled.
std::optional<std::uint64_t> close_filled(broker::Broker& b, std::uint64_t position, std::int64_t at) {
  if (!has_quote(b)) {
    log::warn(kLogTarget, "holding-time close of position " + std::to_string(position) + " skipped: no valid quote");
    return std::nullopt;
  }
  broker::Broker before = b;
  auto order = b.close_position(position, at);
  if (!order) {
    log::warn(kLogTarget,
              "holding-time close of position " + std::to_string(position) + " refused: " + order.error().message());
    return std::nullopt;
  }
  auto filled = b.fill_market_order(*order);
  if (filled && *filled == broker::MarketFill::Filled) return *order;
  b = std::move(before);
  log::warn(kLogTarget, "holding-time close of position " + std::to_string(position) +
                            " did not fill: " + (filled ? std::string("not filled") : filled.error().message()));
  return std::nullopt;
}

// The rules' state during one forward advance.
struct Rules {
  double distance = 0;
  std::int64_t hold_ns = 0;
  double loss_limit = 0;
  double extreme = 0;
  PositionScan positions;
  Protection protection;
  // A refused trailing move is retried on every tick; it is logged once per
  // position and advance.
  std::uint64_t trailing_refused = 0;
};

struct TickOutcome {
  bool trade_closed = false;
  bool loss_hit = false;
};

// One tick of the forward step, under the broker lock. `k` is the cursor
// after the tick.
TickOutcome advance_one(SessionBroker& sb, Guarded<TradeLog>& log, Rules& rules, std::uint64_t k,
                        const tickbin::Tick& tick) {
  broker::Broker& b = sb.broker;
  auto record = [&](TradeAction action) {
    std::lock_guard lock(log.mutex);
    record_trade_action(log.value, k, std::move(action));
    sb.next_recorded = kNoRecordedAction;  // what lay beyond k is dropped
  };

  const std::uint64_t closed_before = rules.positions.closed_count(b.positions());
  deliver_tick(sb, log, k - 1, tick);
  TickOutcome out;
  out.trade_closed = rules.positions.closed_count(b.positions()) > closed_before;
  const std::int64_t at = tick.time_ns;

  if (rules.hold_ns > 0) {
    std::vector<std::uint64_t> due;
    const auto& ps = b.positions();
    for (std::size_t i = rules.positions.begin(ps); i < ps.size(); ++i) {
      if (!ps[i].closed_at_ns && saturating_sub(at, ps[i].opened_at_ns) >= rules.hold_ns) due.push_back(ps[i].id);
    }
    for (std::uint64_t id : due) {
      if (!close_filled(b, id, at)) continue;
      record({TradeAction::CloseAll{k, id, at}});
      out.trade_closed = true;
    }
  }

  if (rules.distance > 0) {
    const broker::Position* trailed = nullptr;
    const auto& ps = b.positions();
    for (std::size_t i = rules.positions.begin(ps); i < ps.size() && !trailed; ++i) {
      if (!ps[i].closed_at_ns && ps[i].volume > broker::kVolumeTolerance) trailed = &ps[i];
    }
    if (!trailed) {
      rules.extreme = 0;
    } else {
      const std::uint64_t pid = trailed->id;
      const bool buy = trailed->side == broker::Side::Buy;
      rules.protection.refresh(b, pid);
      const broker::Order* sl = rules.protection.stop_loss(b);
      // The stop as a plain value beside its presence: GCC 12 reads a copied optional<double>
      // as maybe uninitialized in the sanitizer builds.
      const bool has_stop = sl && sl->stop_price.has_value();
      const double stop = has_stop ? *sl->stop_price : 0.0;
      const double point = b.cost_model().point_size;
      double candidate = 0;
      bool move = false;
      if (buy) {
        rules.extreme = std::max(rules.extreme, tick.bid);
        candidate = rules.extreme - rules.distance;
        move = candidate > (has_stop ? stop : 0.0) + point;
      } else {
        rules.extreme = rules.extreme > 0 ? std::min(rules.extreme, tick.ask) : tick.ask;
        candidate = rules.extreme + rules.distance;
        move = candidate < (has_stop ? stop : std::numeric_limits<double>::infinity()) - point;
      }
      if (move) {
        // A refused replacement leaves the current stop-loss in place.
        if (auto placed = b.replace_sl(pid, candidate, at); !placed) {
          if (std::exchange(rules.trailing_refused, pid) != pid) {
            log::warn(kLogTarget, "trailing stop of position " + std::to_string(pid) + " not moved to " +
                                      format_shortest(candidate) + ": " + placed.error().message());
          }
        } else {
          record({TradeAction::ReplaceSl{k, pid, candidate, at}});
          if (const std::uint64_t tp = rules.protection.take_profit()) {
            if (b.set_oco_pair(*placed, tp)) record({TradeAction::SetOcoPair{k, *placed, tp}});
          }
        }
      }
    }
  }

  if (rules.loss_limit > 0) out.loss_hit = b.equity() - b.balance() <= -rules.loss_limit;
  return out;
}

}  // namespace

std::string ExactAdvanceResult::to_json() const {
  std::string out = "{\"cursor\":" + std::to_string(cursor) + ",\"timeMs\":";
  if (time_ms) {
    append_json_number(out, *time_ms);
  } else {
    out += "null";
  }
  out += ",\"trailingHighWater\":";
  append_json_number(out, trailing_high_water);
  out += ",\"stopReason\":";
  switch (stop_reason) {
    case AdvanceStop::None: out += "null"; break;
    case AdvanceStop::DailyLoss: out += "\"dailyLoss\""; break;
    case AdvanceStop::TradeClose: out += "\"tradeClose\""; break;
  }
  out.push_back('}');
  return out;
}

ReplayResult<ExactAdvanceResult> advance_cursor_exact(ReplayEngine& engine, std::uint64_t id, std::uint64_t target,
                                                      const ExactAdvanceRiskSettings& risk, bool playing) {
  auto handles = engine.session_broker(id);
  if (!handles) return unexpected(handles.error());
  const SessionHandles& h = *handles;
  // The pause ends any run; the next bar of a stepped playback carries its run on.
  std::shared_ptr<const void> run;
  if (playing) {
    std::lock_guard lock(h.playback->mutex);
    run = h.playback->value.stepped_run;
  }
  if (auto paused = engine.pause(id); !paused) return unexpected(paused.error());
  if (playing) {
    std::lock_guard lock(h.playback->mutex);
    h.playback->value.stepped_run = run ? std::move(run) : std::make_shared<const int>(0);
  }
  const tickbin::MarketDataSource& source = *h.source;
  const std::uint64_t count = source.tick_count();
  if (target > count) return unexpected(ReplayError::invalid_cursor(target, count));
  std::uint64_t start = 0;
  {
    std::lock_guard lock(h.playback->mutex);
    start = h.playback->value.cursor;
  }
  const double given_extreme = std::isfinite(risk.trailing_high_water) && risk.trailing_high_water > 0
                                   ? risk.trailing_high_water
                                   : 0;
  if (target < start) {
    if (auto moved = engine.set_cursor(id, target); !moved) return unexpected(moved.error());
    return ExactAdvanceResult{target, time_ms_before(source, target), 0, AdvanceStop::None};
  }
  if (target == start) return ExactAdvanceResult{start, time_ms_before(source, start), given_extreme, AdvanceStop::None};

  Rules rules;
  rules.distance = on(risk.trailing_stop_distance) ? risk.trailing_stop_distance : 0;
  rules.hold_ns = hold_limit_ns(risk.max_hold_minutes);
  rules.loss_limit = on(risk.daily_max_loss) ? risk.daily_max_loss : 0;
  rules.extreme = given_extreme;

  ExactAdvanceResult out;
  out.cursor = start;
  for (std::uint64_t k = start; k < target;) {
    auto tick = source.tick_at(k);
    if (!tick) break;
    ++k;
    TickOutcome done;
    {
      std::lock_guard lock(h.broker->mutex);
      done = advance_one(h.broker->value, *h.trade_log, rules, k, *tick);
    }
    {
      std::lock_guard lock(h.playback->mutex);
      h.playback->value.cursor = k;
      h.playback->value.playing = false;
    }
    out.cursor = k;
    out.time_ms = broker::ns_to_ms(tick->time_ns);
    if (done.loss_hit) {
      out.stop_reason = AdvanceStop::DailyLoss;
      break;
    }
    if (done.trade_closed && risk.pause_on_trade_close) {
      out.stop_reason = AdvanceStop::TradeClose;
      break;
    }
  }
  out.trailing_high_water = rules.extreme;
  return out;
}

}  // namespace vd::replay
