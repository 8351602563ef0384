// A small asset table built in the test from plain files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace vd::shell::testing {

std::string brotli_encode(const std::string& data);

class OwnedAssets {
 public:
  explicit OwnedAssets(std::vector<std::pair<std::string, std::string>> files);
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> stored_;  // key, compressed
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// The document, a script, a style sheet and a WebAssembly module.
OwnedAssets page_fixture();
inline const std::string kFixtureDocument =
    "<!doctype html><html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>";

}  // namespace vd::shell::testing
