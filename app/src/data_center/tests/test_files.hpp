// Small file and digest helpers shared by the data-center tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <zstd.h>

#include <gtest/gtest.h>

#include "data_center/verify.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::data_center::testing {

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders as needed.
inline void write(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string digest(const std::string& s) { return sha256_hex(std::as_bytes(std::span(s.data(), s.size()))); }

// The bytes of a small valid tick file of `ticks` ticks, written under `dir`.
inline std::string tick_file_bytes(const std::filesystem::path& dir, std::size_t ticks) {
  const auto path = dir / "fixture.tickbin";
  auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
  EXPECT_TRUE(w);
  for (std::size_t i = 0; i < ticks; ++i) {
    const double bid = 1.1 + static_cast<double>(i % 50) * 0.00001;
    EXPECT_TRUE(w->append({1700000000000000000 + static_cast<std::int64_t>(i) * 1000000, bid, bid + 0.00002}));
  }
  EXPECT_TRUE(std::move(*w).finish());
  return read(path);
}

// `raw` compressed as one zstd frame.
inline std::string zstd_of(const std::string& raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

}  // namespace vd::data_center::testing
