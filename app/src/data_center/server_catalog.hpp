// Reading the data service's product catalog. Producers name the same field
// in several ways, so every field is read under a fixed list of alternative
// keys with a fixed value rule; values of the wrong type are passed over and
// entries without a usable symbol are dropped without a message. Only the
// whole document can fail: no product array, or no product in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "data_center/records.hpp"
#include "net/url.hpp"

namespace vd::data_center {

inline constexpr std::string_view kCatalogSchemaText = "DATA_CENTER.SCHEMA: 未找到 products/packages/symbols/data 数组";
inline constexpr std::string_view kCatalogEmptyText = "DATA_CENTER.EMPTY: 服务器产品清单为空";

// The products in catalog order, not yet cleaned or merged; all carry the
// same updatedAtMs (the reading time).
Result<std::vector<DataCenterProduct>, std::string> parse_server_catalog(const nlohmann::json& catalog,
                                                                          const net::Url* catalog_url);

std::optional<DataCenterProduct> parse_catalog_product(const nlohmann::json& entry, std::uint64_t read_at_ms,
                                                       const net::Url* catalog_url);

// A catalog address resolved against the catalog's own; when it does not
// parse even so, the text trimmed and cut to 400 characters.
std::string resolve_catalog_url(std::string_view text, const net::Url* catalog_url);

// The text without any " ", "-" or "_".
std::string compact_group_word(std::string_view text);

}  // namespace vd::data_center
