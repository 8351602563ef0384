// The indicator engine behind a flat C interface: the page's WebAssembly
// indicator module exports these two functions (and malloc/free for its
// buffers). Plain numbers only, so the module needs no JSON or I/O.
//
// Bars: `count` records of four doubles (high, low, close, tick count).
// Parameters of one indicator: eight doubles in the request's order: period,
// stdMult (bb's width, envelopes' per cent), fast, slow, signal, kPeriod,
// dPeriod, jPeriod. Counts saturate into 0 .. 2^64 - 1 (negative and NaN
// give 0, fractions are cut); stoch takes `period` when kPeriod is NaN.
// Output: each line's `count` values one after another, NaN where missing;
// room for three lines per indicator.
#pragma once

#include <cstdint>

extern "C" {

// The number of lines written, -1 for a kind outside 0..23, 0 without bars.
std::int32_t compute_indicator(std::int32_t kind, const double* params, const double* bars, std::int32_t count,
                               double* out);

// `n` indicators over the same bars: kinds[i] with params[8 i .. 8 i + 7],
// written to out[3 count i ..]. The total number of lines, or -1 as soon as
// a kind is unknown.
std::int32_t compute_indicators_batch(std::int32_t n, const std::int32_t* kinds, const double* params,
                                      const double* bars, std::int32_t count, double* out);
}
