#include "wave_core/recursive/integration.hpp"

namespace vd::wave_core::recursive {

std::string_view seed_pool_truncation_text(SeedPoolTruncationReason r) {
  switch (r) {
    case SeedPoolTruncationReason::ExpansionBudget: return "expansionBudget";
    case SeedPoolTruncationReason::EvaluationBudget: return "evaluationBudget";
    case SeedPoolTruncationReason::CompletionBudget: return "completionBudget";
    case SeedPoolTruncationReason::SeedBudget: return "seedBudget";
    case SeedPoolTruncationReason::SpanBudget: return "spanBudget";
    case SeedPoolTruncationReason::TreeBudget: return "treeBudget";
  }
  return "treeBudget";
}

std::string_view recursive_tree_state_text(RecursiveTreeState s) {
  switch (s) {
    case RecursiveTreeState::StructurallyComplete: return "structurallyComplete";
    case RecursiveTreeState::PartiallyValidated: return "partiallyValidated";
    case RecursiveTreeState::RecursivelyValidated: return "recursivelyValidated";
    case RecursiveTreeState::Truncated: return "truncated";
  }
  return "truncated";
}

std::string_view recursive_unresolved_reason_text(RecursiveUnresolvedReason r) {
  switch (r) {
    case RecursiveUnresolvedReason::MissingSubdivision: return "missingSubdivision";
    case RecursiveUnresolvedReason::RequestedDepthLimit: return "requestedDepthLimit";
    case RecursiveUnresolvedReason::SeedPoolTruncated: return "seedPoolTruncated";
    case RecursiveUnresolvedReason::TreeBudget: return "treeBudget";
  }
  return "treeBudget";
}

SeedIndex index_seeds(const SeedPool&) { return {}; }

std::string wave_tree_id(std::string_view, std::string_view) { return {}; }

IntegrationResult integrate_child_waves(std::span<const SearchCandidate>, const SeedPool&,
                                        std::uint64_t requested_depth) {
  // Not built yet: every call is refused.
  return vd::unexpected(RecursiveIntegrationError::DepthOutOfRange{requested_depth, kMaxRecursiveDepth});
}

}  // namespace vd::wave_core::recursive
