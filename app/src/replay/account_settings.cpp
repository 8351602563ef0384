/*
 * Turns any account settings into usable ones on a copy, leaving the input untouched. Each field
 * is first replaced by its default if unusable and then limited to its range; after that, the
 * contract size is adapted to the metal named by the symbol and the point size to the price
 * digits. That order matters, because a default just filled in must still be adapted.
 */
#include "replay/account_settings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vd::replay {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

enum class Metal { None, Gold, Silver };

// The leading token of the trimmed, upper-cased symbol decides; "/" does not
// end the token, so "XAU/USD" is gold.
Metal metal_of(std::string_view symbol) {
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!symbol.empty() && is_space(static_cast<unsigned char>(symbol.front()))) symbol.remove_prefix(1);
  while (!symbol.empty() && is_space(static_cast<unsigned char>(symbol.back()))) symbol.remove_suffix(1);
  if (symbol.empty()) return Metal::None;
  std::string token;
  for (char c : symbol) {
    const auto u = static_cast<unsigned char>(c);
    // A suffix is cut off here, so "gold.x" yields GOLD, while a longer token such as GOLDEN does
    // not match.
    if (is_space(u) || c == '-' || c == '.' || c == '_') break;
    token.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (token.size() < 3) return Metal::None;
  if (token.starts_with("XAU") || token == "GOLD") return Metal::Gold;
  if (token.starts_with("XAG") || token == "SILVER") return Metal::Silver;
  return Metal::None;
}

}  // namespace

double point_size_for_digits(std::uint32_t digits) {
  return std::pow(10.0, -static_cast<double>(std::min<std::uint32_t>(digits, 12)));
}

broker::AccountSettings normalize_account_settings(const broker::AccountSettings& in, std::string_view symbol,
                                                   std::uint32_t digits) {
  broker::AccountSettings out = in;
  broker::CostModel& c = out.cost_model;

  if (!positive_finite(out.initial_balance)) out.initial_balance = 10000;

  if (!positive_finite(c.contract_size)) c.contract_size = 100000;
  c.contract_size = std::clamp(c.contract_size, 1.0, 1'000'000'000.0);
  // The tolerance, about 2.2e-11, only absorbs rounding. An entered 100000 counts as the default
  // too, so gold gets 100 either way.
  if (std::abs(c.contract_size - 100000.0) <= 100000.0 * kEpsilon) {
    switch (metal_of(symbol)) {
      case Metal::Gold: c.contract_size = 100; break;
      case Metal::Silver: c.contract_size = 5000; break;
      case Metal::None: break;
    }
  }

  // Negating the whole test also catches NaN. A leverage of 0.5 becomes 100, not 1, whereas 20000
  // is cut to 10000.
  if (!(std::isfinite(c.leverage) && c.leverage >= 1)) c.leverage = 100;
  c.leverage = std::min(c.leverage, 10000.0);

  if (!(std::isfinite(c.commission_per_lot_side) && c.commission_per_lot_side >= 0)) c.commission_per_lot_side = 0;
  c.commission_per_lot_side = std::min(c.commission_per_lot_side, 1'000'000.0);

  if (!(std::isfinite(c.slippage_points) && c.slippage_points >= 0)) c.slippage_points = 0;
  c.slippage_points = std::min(c.slippage_points, 100000.0);

  // Swaps may be negative, so only non-finite values are reset and the range is symmetric.
  for (double* swap : {&c.swap_long_per_lot, &c.swap_short_per_lot}) {
    if (!std::isfinite(*swap)) *swap = 0;
    *swap = std::clamp(*swap, -1'000'000.0, 1'000'000.0);
  }

  if (c.triple_swap_weekday < 1 || c.triple_swap_weekday > 7) c.triple_swap_weekday = 3;

  // Serves twice: for an unusable point size and in place of 0.00001. With 3 digits, both end up
  // as 0.001.
  const double digits_point = point_size_for_digits(digits);
  if (!positive_finite(c.point_size)) c.point_size = digits_point;
  c.point_size = std::clamp(c.point_size, 1e-12, 1000.0);
  // The default point size follows the instrument; a value the user chose stays.
  if (std::abs(c.point_size - 0.00001) <= kEpsilon) c.point_size = digits_point;

  // Zero is accepted and stays zero; only negative or non-finite levels become 50.
  if (!(std::isfinite(c.stop_out_level) && c.stop_out_level >= 0)) c.stop_out_level = 50;
  c.stop_out_level = std::min(c.stop_out_level, 10000.0);
  return out;
}

}  // namespace vd::replay
