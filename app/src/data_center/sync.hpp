// The catalog sync: fetches the data service's product catalog from the
// endpoint, reads it, replaces the products of earlier syncs while keeping
// the user's own products and on/off choices, and stores the time or the
// error of the sync. The endpoint must be https; plain http is accepted only
// for an address on this machine (the tests' fake service).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "data_center/records.hpp"

namespace vd::data_center {

inline constexpr std::string_view kEndpointEmptyText = "DATA_CENTER.ENDPOINT_EMPTY: 请先填写数据中心服务器地址";
inline constexpr std::string_view kEndpointInvalidPrefix = "DATA_CENTER.ENDPOINT_INVALID: ";
inline constexpr std::string_view kEndpointSchemeText = "DATA_CENTER.ENDPOINT_INVALID: 仅支持 http/https 地址";
inline constexpr std::string_view kEndpointPlainHttpText =
    "DATA_CENTER.ENDPOINT_INVALID: 数据中心服务器必须使用 https 地址（http 仅限本机地址）";
inline constexpr std::string_view kEndpointNoHostText = "DATA_CENTER.ENDPOINT_INVALID: 缺少主机名";
inline constexpr std::string_view kSyncTimeoutText = "DATA_CENTER.TIMEOUT: 数据中心服务器响应超时";
inline constexpr std::string_view kCatalogTooLargeText = "DATA_CENTER.CATALOG_TOO_LARGE: 产品清单超过 2MB";
inline constexpr std::uint64_t kMaxCatalogBytes = 2097152;

struct SyncOptions {
  std::chrono::milliseconds timeout{20000};  // the whole request, body included
};

// `endpoint`: the command's argument (absent: the stored endpoint). Returns
// the state as saved, or the error text (also stored as lastSyncError once
// the endpoint passed its checks).
Result<DataCenterState, std::string> sync_catalog(const std::filesystem::path& app_dir,
                                                  const std::optional<std::string>& endpoint,
                                                  const SyncOptions& options = {});

}  // namespace vd::data_center
