// The replies of the structure commands as compact JSON, keys in the order
// the page reads them; a non-finite float is written as null.
#pragma once

#include <span>
#include <string>

#include "structure_core/batch.hpp"
#include "structure_core/chanlun.hpp"
#include "structure_core/harmonic.hpp"
#include "structure_core/smc.hpp"
#include "structure_core/supply_demand.hpp"

namespace vd::structures {

void write_supply_demand_zones(std::string& out, std::span<const structure::SupplyDemandZone> zones);
void write_smc_output(std::string& out, const structure::SmcOutput& smc);
void write_harmonic_output(std::string& out, const structure::HarmonicOutput& harmonic);
void write_chanlun_output(std::string& out, const structure::ChanlunOutputDto& chanlun);
// The "signals" member and its array, into an object the caller is writing.
void serialize_chanlun_signals(std::string& out, std::span<const structure::ChanlunTradeSignal> signals);
void write_chanlun_linkage(std::string& out, const structure::ChanlunLevelLinkageDto& linkage);
void write_structure_batch(std::string& out, const structure::StructureBatchResult& batch);

}  // namespace vd::structures
