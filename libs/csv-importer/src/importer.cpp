#include "csv_importer/importer.hpp"

#include "common/float_text.hpp"

namespace vd::csv_importer {

std::optional<double> parse_plain_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  if (i != text.size() || int_digits + frac_digits == 0 || int_digits > 18 || frac_digits > 18) return std::nullopt;
  // Reading integer and fraction apart and adding them in binary64 can land
  // one unit in the last place off; the library reader rounds correctly.
  return parse_double(text);
}

}  // namespace vd::csv_importer
