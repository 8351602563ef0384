/*
 * Runs whichever of the four analyses the request switches on, over the same bars and label, each
 * with its own settings and none reading another's result.
 */
#include "structure_core/batch.hpp"

namespace vd::structure {

StructureBatchResult analyze_structures_batch(std::span<const BarDto> bars, std::string_view label,
                                              const StructureBatchRequest& request) {
  // Parts not requested stay as default initialisation leaves them.
  StructureBatchResult out;
  if (request.supply_demand) out.supply_demand_zones = supply_demand::analyze(bars, label, request.supply_demand_settings);
  if (request.smc) out.smc = smc::analyze(bars, label, request.smc_settings);
  if (request.harmonic) out.harmonic = harmonic::analyze(bars, label, request.harmonic_settings);
  if (request.chanlun) out.chanlun = chanlun::analyze(bars, label, request.chanlun_settings);
  return out;
}

}  // namespace vd::structure
