#include "data_center/project_record.hpp"

#include <gtest/gtest.h>

namespace vd::data_center {
namespace {

TEST(DownloadProjectRecord, FreshPracticeAccountAtTheFirstTick) {
  auto r = new_project_state_for_download("/data/chunks/EURUSD.tickbin");
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.tickbin_path, "/data/chunks/EURUSD.tickbin");
  EXPECT_EQ(r.account_settings.initial_balance, 10000.0);
  EXPECT_EQ(r.account_settings.position_mode, broker::PositionMode::Hedging);
  const auto& c = r.account_settings.cost_model;
  EXPECT_EQ(c.contract_size, 100000.0);
  EXPECT_EQ(c.leverage, 100.0);
  EXPECT_EQ(c.triple_swap_weekday, 3u);
  EXPECT_EQ(c.point_size, 0.00001);
  EXPECT_EQ(c.stop_out_level, 50.0);
  EXPECT_EQ(r.cursor, 0u);
  EXPECT_TRUE(r.trade_log.empty());
  EXPECT_EQ(r.ui.wave.ruleset, "classic-v1");
  EXPECT_EQ(r.updated_at_ms, 0u);
  auto text = r.serialize();
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\"positionMode\": \"hedging\""), std::string::npos) << *text;

  EXPECT_EQ(point_size_for_digits(2), 0.01);
  EXPECT_EQ(point_size_for_digits(4), 0.0001);
  EXPECT_EQ(point_size_for_digits(20), 1e-12);
}

}  // namespace
}  // namespace vd::data_center
