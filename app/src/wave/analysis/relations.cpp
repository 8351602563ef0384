#include "wave/analysis/relations.hpp"

#include <array>
#include <initializer_list>

namespace vd::wave_session {

namespace {

enum class LegKind { Motive, ImpulseOnly, ZigzagOnly, ZigzagOrFlat, Corrective, ZigzagFlatOrTriangle };

bool is_flat(std::string_view p) { return p == "flat" || p == "expandedFlat" || p == "runningFlat"; }
bool is_triangle(std::string_view p) {
  return p == "contractingTriangle" || p == "barrierTriangle" || p == "expandingTriangle";
}
bool is_known(std::string_view p) {
  for (std::string_view k : {"impulse", "diagonal", "zigzag", "doubleZigzag", "tripleZigzag", "wxy", "wxyxz"}) {
    if (p == k) return true;
  }
  return is_flat(p) || is_triangle(p);
}

bool fits(LegKind kind, std::string_view child) {
  if (!is_known(child)) return false;
  switch (kind) {
    case LegKind::Motive: return child == "impulse" || child == "diagonal";
    case LegKind::ImpulseOnly: return child == "impulse";
    case LegKind::ZigzagOnly: return child == "zigzag";
    case LegKind::ZigzagOrFlat: return child == "zigzag" || is_flat(child);
    case LegKind::Corrective: return child != "impulse" && child != "diagonal";
    case LegKind::ZigzagFlatOrTriangle: return child == "zigzag" || is_flat(child) || is_triangle(child);
  }
  return false;
}

using M = LegKind;
struct Structure {
  std::size_t legs;
  std::array<LegKind, 5> kinds;
};

// The legs a parent pattern is made of; a diagonal has two readings.
std::initializer_list<Structure> structures_of(std::string_view parent) {
  static const Structure kImpulse{5, {M::Motive, M::ZigzagOrFlat, M::ImpulseOnly, M::Corrective, M::Motive}};
  static const std::initializer_list<Structure> impulse = {kImpulse};
  static const std::initializer_list<Structure> diagonal = {
      {5, {M::ImpulseOnly, M::ZigzagOnly, M::ImpulseOnly, M::ZigzagOnly, M::ImpulseOnly}},
      {5, {M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> zigzag = {{3, {M::Motive, M::Corrective, M::Motive}}};
  static const std::initializer_list<Structure> double_zigzag = {
      {3, {M::ZigzagOnly, M::ZigzagFlatOrTriangle, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> triple_zigzag = {
      {5, {M::ZigzagOnly, M::ZigzagOrFlat, M::ZigzagOnly, M::ZigzagFlatOrTriangle, M::ZigzagOnly}}};
  static const std::initializer_list<Structure> wxy = {
      {3, {M::ZigzagOrFlat, M::ZigzagFlatOrTriangle, M::ZigzagFlatOrTriangle}}};
  static const std::initializer_list<Structure> wxyxz = {
      {5, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagFlatOrTriangle, M::ZigzagFlatOrTriangle}}};
  static const std::initializer_list<Structure> flat = {{3, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::Motive}}};
  static const std::initializer_list<Structure> triangle = {
      {5, {M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat, M::ZigzagOrFlat}}};
  if (parent == "impulse") return impulse;
  if (parent == "diagonal") return diagonal;
  if (parent == "zigzag") return zigzag;
  if (parent == "doubleZigzag") return double_zigzag;
  if (parent == "tripleZigzag") return triple_zigzag;
  if (parent == "wxy") return wxy;
  if (parent == "wxyxz") return wxyxz;
  if (is_flat(parent)) return flat;
  if (is_triangle(parent)) return triangle;
  return {};
}

}  // namespace

bool child_fits_parent_leg(std::string_view parent_pattern, std::size_t leg_index, std::string_view child_pattern) {
  for (const Structure& s : structures_of(parent_pattern)) {
    if (leg_index < s.legs && fits(s.kinds[leg_index], child_pattern)) return true;
  }
  return false;
}

std::optional<WaveAnchorLabel> terminal_label(std::string_view pattern, std::size_t pivot_count) {
  using L = WaveAnchorLabel;
  using Row = std::array<std::optional<L>, 6>;
  constexpr std::optional<L> none;
  static const Row motive{L::Origin, L::One, L::Two, L::Three, L::Four, L::Five};
  static const Row abc{L::Origin, L::A, L::B, L::C, none, none};
  static const Row wxy{L::Origin, L::W, L::X, L::Y, none, none};
  static const Row wxyxz{L::Origin, L::W, L::X, L::Y, L::X, L::Z};
  static const Row triangle{L::Origin, L::A, L::B, L::C, L::D, L::E};
  const Row* row = nullptr;
  if (pattern == "impulse" || pattern == "diagonal") row = &motive;
  else if (pattern == "zigzag" || is_flat(pattern)) row = &abc;
  else if (pattern == "doubleZigzag" || pattern == "wxy") row = &wxy;
  else if (pattern == "tripleZigzag" || pattern == "wxyxz") row = &wxyxz;
  else if (is_triangle(pattern)) row = &triangle;
  if (row == nullptr || pivot_count == 0 || pivot_count > 6) return std::nullopt;
  return (*row)[pivot_count - 1];
}

}  // namespace vd::wave_session
