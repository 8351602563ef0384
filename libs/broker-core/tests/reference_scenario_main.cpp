// Prints the reference scenario's snapshots (compared across builds).
#include <cstdio>

#include "reference_scenario.hpp"

int main() {
  const std::string text = vd::broker::testing::run_reference_scenario();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
