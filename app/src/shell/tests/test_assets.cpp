/*
 * Builds an asset table in memory from plain strings: each file is compressed with Brotli, kept in
 * the owning object and entered in the table along with its uncompressed length. page_fixture
 * supplies a small ready-made set of files.
 */
#include "test_assets.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace vd::shell::testing {

std::string brotli_encode(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  // Goes in as the room available in out and comes back as the bytes written, which the resize
  // below cuts to.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli encode failed");
  }
  out.resize(size);
  return out;
}

OwnedAssets::OwnedAssets(std::vector<std::pair<std::string, std::string>> files) {
  stored_.reserve(files.size());
  for (auto& [key, data] : files) stored_.emplace_back(key, brotli_encode(data));
  for (std::size_t i = 0; i < files.size(); ++i) {
    entries_.push_back({stored_[i].first, stored_[i].second, files[i].second.size()});
  }
  table_ = AssetTable(entries_);
}

OwnedAssets page_fixture() {
  // The explicit length is needed: the literal begins with a zero byte, so without it the string
  // would be empty.
  std::string wasm = std::string("\0asm\1\0\0\0", 8);
  for (int i = 0; i < 3000; ++i) wasm += static_cast<char>(i * 7 % 251);
  return OwnedAssets({
      {"/index.html", kFixtureDocument},
      {"/assets/index-AbCd1234.js", "export const x = 1;\n"},
      {"/assets/index-AbCd1234.css", ":root{--background:220 24% 97%}"},
      {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/assets/broker_core_bg-gd20Fodq.wasm", wasm},
  });
}

}  // namespace vd::shell::testing
