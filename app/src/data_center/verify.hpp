// Proving downloaded files: SHA-256 digests, the size and digest check of a
// package file against its product, the decision how much of a part file a
// resumed download keeps, and the free practice package check, whose
// Ed25519 signature is always verified with the data service's public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sha256.hpp"  // sha256_hex
#include "data_center/package_rules.hpp"
#include "data_center/records.hpp"

namespace vd::data_center {

inline constexpr std::uint64_t kMaxDownloadBytes = 137438953472ULL;  // 128 GiB
inline constexpr std::string_view kDownloadFileText = "DATA_CENTER.DOWNLOAD_FILE: 数据包临时文件无效";
inline constexpr std::string_view kDownloadEmptyText = "DATA_CENTER.DOWNLOAD_SIZE: 数据包为空";
inline constexpr std::string_view kDownloadTooLargeText = "DATA_CENTER.DOWNLOAD_TOO_LARGE: 数据包超过 128GB 安全上限";
inline constexpr std::string_view kDownloadChecksumText = "DATA_CENTER.DOWNLOAD_CHECKSUM: 数据包校验失败";
inline constexpr std::string_view kMissingSha256Text = "DATA_CENTER.DOWNLOAD_CHECKSUM: 数据包缺少 SHA-256，无法校验";

// The system's message for an errno value, as the error texts carry it.
std::string os_text(int err);

// Streams the file through a fixed buffer. Errors: "open <path>: ...", "hash <path>: ...".
Result<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);
bool digests_match(std::string_view a, std::string_view b);

// Size and digest of a downloaded file against the product's `fileSize` and
// `sha256` (`expected_sha256` overrides the digest, for a decompressed file).
Status verify_downloaded_package_file(const std::filesystem::path& path, const DataCenterProduct& expected);
Status verify_file(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                   const std::optional<std::string>& sha256);

// Bytes of the part file to keep (0: start over); removes an unusable one.
Result<std::uint64_t, std::string> find_reusable_package_file(const std::filesystem::path& part,
                                                              const DataCenterProduct& expected);

bool is_m1_package(const DataCenterProduct& product);

// The digest that proves an installed tick file of this format.
std::optional<std::string> expected_sha256(const DataCenterProduct& product, PackageFormat format);

// The data service's Ed25519 public key (32 bytes, hexadecimal).
inline constexpr std::string_view kDataServicePublicKeyHex =
    "4880117f0d6ea07e7d62b7397dc9c29c2195f6d6f3db626a6d493cf3c80ce2c4";
// Whether `signature` (base64 of 64 bytes) signs `message` for `public_key_hex`.
bool ed25519_verify(std::string_view public_key_hex, std::string_view message, std::string_view signature_base64);

// The free practice package check; other sources pass at once.
// `official_host`: the data service's download host.
Status verify_free_practice_package(const DataCenterProduct& product, std::string_view download_url, PackageFormat format,
                                    std::string_view official_host, std::string_view public_key_hex = kDataServicePublicKeyHex);

// A product cleaned and checked before it is planned or downloaded: a valid
// symbol, a download URL that passes its rules, a known package format and,
// for a free practice package, a valid signature.
struct CheckedProduct {
  DataCenterProduct product;
  std::string url;
  PackageFormat format = PackageFormat::Tickbin;
};
Result<CheckedProduct, std::string> check_product(DataCenterProduct product, std::string_view official_host,
                                                  std::string_view public_key_hex);

// An installed tick file is present, of the expected digest and a sound tick file.
Status inspect_local_tickbin(const std::filesystem::path& path, const std::optional<std::string>& sha256);

// "512 B", "1.5 KB", "5.0 GB" ... up to "TB".
std::string human_size(std::uint64_t bytes);
// Refuses a download whose size plus a 2 GiB margin does not fit the free
// space of `target`'s volume; no size, 0 or a failed query passes.
Status ensure_disk_space(const std::filesystem::path& target, std::optional<std::uint64_t> required,
                         std::optional<std::uint64_t> available_override = std::nullopt);

}  // namespace vd::data_center
