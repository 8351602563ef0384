// Test helper: compressed bytes read by the compression library's own
// reader (not by the program's encoder).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vd::wave_session::testing {

// The bytes inflated with the given window bits (15 + 16 for one gzip member,
// -15 for a raw deflate stream); nothing unless the stream ends exactly at
// its last byte.
inline std::optional<std::string> inflated(std::string_view bytes, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  std::string out(1 << 16, '\0');
  std::string result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    result.append(out.data(), out.size() - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return result;
}

// One gzip member inflated; fails the test when it does not end with the
// member or anything is left after it.
inline std::string gunzip(std::string_view gz) {
  auto text = inflated(gz, 15 + 16);
  EXPECT_TRUE(text) << "one whole member, nothing after it";
  return text.value_or(std::string());
}

}  // namespace vd::wave_session::testing
