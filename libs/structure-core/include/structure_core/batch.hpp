// Any combination of the four structure analyses on one bar list, so the
// chart refreshes its layers with one request. Each analysis runs on its own,
// in a fixed order, and sees none of the others' results.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "structure_core/chanlun.hpp"
#include "structure_core/harmonic.hpp"
#include "structure_core/smc.hpp"
#include "structure_core/supply_demand.hpp"

namespace vd::structure {

struct StructureBatchRequest {
  bool supply_demand = false, smc = false, harmonic = false, chanlun = false;
  SupplyDemandSettings supply_demand_settings;  // all absent when the request had none
  SmcSettings smc_settings;
  HarmonicSettings harmonic_settings;
  ChanlunSettings chanlun_settings;
};

struct StructureBatchResult {
  std::vector<SupplyDemandZone> supply_demand_zones;
  SmcOutput smc;
  HarmonicOutput harmonic;
  ChanlunOutputDto chanlun;
};

StructureBatchResult analyze_structures_batch(std::span<const BarDto> bars, std::string_view timeframe_label,
                                              const StructureBatchRequest& request);

}  // namespace vd::structure
