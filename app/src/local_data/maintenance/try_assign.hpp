// Binds the value of a Result or returns its error from the enclosing function.
#pragma once

#include "common/result.hpp"

#define VD_TRY_ASSIGN(var, expr)                                          \
  auto var##_result_ = (expr);                                            \
  if (!var##_result_) return ::vd::unexpected(std::move(var##_result_).error()); \
  auto& var = *var##_result_
