// Small file and digest helpers shared by the data-center tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "data_center/verify.hpp"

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

}  // namespace vd::data_center::testing
