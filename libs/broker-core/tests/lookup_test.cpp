// Orders and positions looked up by id answer exactly what a walk over the
// whole list answers, also when ids skipped slots and for ids never handed out.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.hpp"

namespace vd::broker {
namespace {

using testing::at;
using testing::error_text;
using testing::settings;

// The lookups as they were: a walk over the list.
const Order* order_walk(const Broker& b, std::uint64_t id) {
  auto it = std::find_if(b.orders().begin(), b.orders().end(), [id](const Order& o) { return o.id == id; });
  return it == b.orders().end() ? nullptr : &*it;
}

const Position* open_position_walk(const Broker& b, std::uint64_t id) {
  auto it = std::find_if(b.positions().begin(), b.positions().end(), [id](const Position& p) { return p.id == id; });
  if (it == b.positions().end() || it->closed_at_ns || it->volume <= kVolumeTolerance) return nullptr;
  return &*it;
}

void expect_lookups_match_walks(const Broker& b) {
  const std::uint64_t last_order = b.orders().empty() ? 0 : b.orders().back().id;
  const std::uint64_t last_position = b.positions().empty() ? 0 : b.positions().back().id;
  for (std::uint64_t id = 0; id <= std::max(last_order, last_position) + 3; ++id) {
    ASSERT_EQ(b.find_order(id), order_walk(b, id)) << "order " << id;
    ASSERT_EQ(b.find_open_position(id), open_position_walk(b, id)) << "position " << id;
  }
}

TEST(LookupById, AgreesWithAWalkWhenIdsFollowTheSlots) {
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(at(0), 1.1, 1.1002);
  for (int i = 0; i < 300; ++i) {
    auto limit = b.place_limit(Side::Buy, 0.1, 0.5, at(0));
    if (i % 3 == 0) (void)b.cancel_order(*limit);
    // Beyond the open-position limit the fills are declined and dropped.
    (void)b.place_market_and_fill(i % 2 == 0 ? Side::Buy : Side::Sell, 0.1, at(0));
    if (i % 5 == 0) (void)b.execute_market_order(*b.close_position(*b.first_open_position_id(), at(0)));
  }
  expect_lookups_match_walks(b);
}

TEST(LookupById, AgreesWithAWalkWhenIdsSkipSlots) {
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(at(0), 1.1, 1.1002);
  for (std::uint64_t i = 0; i < 200; ++i) {
    if (i % 7 == 3) b.set_last_order_id_for_test(b.orders().empty() ? i * 11 : b.orders().back().id + i % 13 + 1);
    if (i % 9 == 4) b.set_last_position_id_for_test(b.positions().empty() ? i : b.positions().back().id + i % 5 + 1);
    (void)b.place_stop(Side::Buy, 0.1, 5.0, at(0));
    (void)b.place_market_and_fill(Side::Sell, 0.1, at(0));
  }
  ASSERT_NE(b.orders().back().id, b.orders().size());
  ASSERT_NE(b.positions().back().id, b.positions().size());
  expect_lookups_match_walks(b);
  EXPECT_EQ(error_text(b.cancel_order(b.orders().back().id + 1)),
            "order " + std::to_string(b.orders().back().id + 1) + " not found");
}

}  // namespace
}  // namespace vd::broker
