// The page's files compiled into the program: a read-only table from path key
// ("/index.html", "/assets/index-<hash>.js") to a brotli stream of the file.
// Entries are decoded anew for every request; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd::shell {

struct AssetEntry {
  std::string_view key;         // path from the page root with a leading "/"
  std::string_view compressed;  // brotli stream
  std::size_t decoded_size = 0;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  const AssetEntry* find(std::string_view key) const;
  // The decoded bytes of an entry, or nothing when absent or undecodable.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Decodes a whole brotli stream, refusing output beyond `max_size` bytes;
// `expected_size` only sizes the first buffer.
std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t max_size,
                                         std::size_t expected_size = 0);

struct AssetResponse {
  int status = 200;  // 200, or 404 when the table has no document at all
  std::string key;   // the entry that answered
  std::string content_type;
  std::string body;
  bool is_html = false;  // HTML responses carry the content security policy
};

// Answers a request path of the page origin: the path without its query and
// fragment, then the key with ".html", with "/index.html", then "/index.html".
AssetResponse serve_asset(const AssetTable& table, std::string_view request_target);

std::string_view content_type_for(std::string_view key);

}  // namespace vd::shell
