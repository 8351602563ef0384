// Unwraps a scoring result into a named local or returns its error from the
// enclosing function: the scoring code chains many fallible steps.
#pragma once

#include <utility>

#define VD_SCORED(var, expr)                                        \
  auto var##_res = (expr);                                          \
  if (!var##_res) return unexpected(std::move(var##_res).error()); \
  auto var = std::move(*var##_res)
