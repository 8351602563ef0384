// Engine records that the reply embeds as general JSON values (inside the
// public v5 candidates) and the cache's size accounting counts in the
// engine's own form: one builder each, so both see the same members and texts.
#pragma once

#include "wave/model/json_value.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/child_grammar.hpp"
#include "wave_core/extension.hpp"

namespace vd::wave_types {

JsonValue candidate_evaluation_value(const wave_core::CandidateEvaluation& e);
JsonValue child_grammar_value(const wave_core::child_grammar::ChildWaveGrammar& g);
// The extension or truncated-fifth evaluation of a v5 variant.
JsonValue v5_evaluation_value(const wave_core::extension::FifthWaveVariant& variant);

}  // namespace vd::wave_types
