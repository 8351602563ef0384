#include "data_center/project_record.hpp"

#include <algorithm>

namespace vd::data_center {

project::ProjectDiskState new_project_state_for_download(std::string tickbin_path) {
  project::ProjectDiskState record;
  record.version = 1;
  record.tickbin_path = std::move(tickbin_path);
  // Fixed values, not the settings' defaults: a downloaded file always opens
  // on the same practice account.
  record.account_settings = broker::AccountSettings{};
  record.account_settings.initial_balance = 10000.0;
  record.account_settings.position_mode = broker::PositionMode::Hedging;
  record.account_settings.cost_model = broker::CostModel{};
  record.cursor = 0;
  record.trade_log.clear();
  record.ui = project::ProjectUiState{};
  record.updated_at_ms = 0;
  return record;
}

double point_size_for_digits(std::uint32_t digits) {
  // Literals, so that 4 digits give exactly the double nearest to 0.0001.
  static constexpr double kPowers[] = {1.0,  0.1,  0.01, 0.001, 0.0001, 0.00001, 0.000001, 1e-7, 1e-8,
                                       1e-9, 1e-10, 1e-11, 1e-12};
  return kPowers[std::min<std::uint32_t>(digits, 12)];
}

}  // namespace vd::data_center
