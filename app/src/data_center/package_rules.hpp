// What a product's package is and where its pieces go: the package format
// and file-name hint, the download URL rules (https, plain http only to this
// machine), the chunk path rules that keep every installed file inside its
// TickPack folder, the part-file and local package names, the Content-Range
// reader and the removal of an emptied folder. Pure except for the last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "data_center/records.hpp"
#include "net/url.hpp"

namespace vd::data_center {

enum class PackageFormat { Tickbin, TickbinZst, TickPack };

// "tickbin" for both tick-file formats, "tickpack" for a TickPack.
std::string_view data_format_text(PackageFormat format);

inline constexpr std::string_view kPackageUnsupportedText =
    "DATA_CENTER.PACKAGE_UNSUPPORTED: 当前版本仅支持 .tickbin、.tickbin.zst 或 TickPack 清单";
inline constexpr std::string_view kPackageAmbiguousText =
    "DATA_CENTER.PACKAGE_UNSUPPORTED: 数据包格式不明确，请提供 .tickbin、.tickbin.zst 或 TickPack 清单";
inline constexpr std::string_view kPackageNameText = "DATA_CENTER.PACKAGE_NAME: 数据包文件名无效";
inline constexpr std::string_view kTickPackNameText = "DATA_CENTER.PACKAGE_NAME: TickPack 目录名无效";
inline constexpr std::string_view kProductSymbolText = "DATA_CENTER.PRODUCT_INVALID: 数据包信息不完整";
inline constexpr std::string_view kProductUrlText = "DATA_CENTER.DOWNLOAD_MISSING: 该品种暂未配置软件内下载地址";
inline constexpr std::string_view kDownloadUrlCode = "DATA_CENTER.DOWNLOAD_URL";
inline constexpr std::string_view kDownloadUrlNoHostText = "DATA_CENTER.DOWNLOAD_URL: 数据包地址缺少主机名";
inline constexpr std::string_view kDownloadUrlSchemeText = "DATA_CENTER.DOWNLOAD_URL: 数据包地址必须使用 https（本地回环除外）";

Result<PackageFormat, std::string> detect_package_format(const DataCenterProduct& product, std::string_view download_url);
// The package's file name: `packageName`, else the URL's "file"/"package"
// query value, else the last path segment.
std::optional<std::string> package_file_name_hint(const DataCenterProduct& product, std::string_view download_url);

Status validate_download_url(std::string_view url);
// A manifest's address resolved against `base`; failures carry `code`.
Result<net::Url, std::string> resolve_download_url(const net::Url* base, std::string_view text, std::string_view code);

// A chunk of a TickPack manifest as these rules read it.
struct ChunkRef {
  std::string id;
  std::string file;          // relative to the manifest, for the download
  std::string install_file;  // relative to the TickPack folder; empty: `file`
};
enum class ChunkKind { Tick, Bar };

Result<std::string, std::string> validate_chunk_download_path(const ChunkRef& chunk, ChunkKind kind);
Result<std::string, std::string> chunk_install_rel_path(const ChunkRef& chunk, ChunkKind kind);
// "<downloads>/<sanitised file name>.<kind>.<sanitised id>.part": the kind
// and id keep the part files of different chunks apart.
Result<std::filesystem::path, std::string> chunk_part_path(const std::filesystem::path& downloads, const ChunkRef& chunk,
                                                           ChunkKind kind);

// Relative to the repository's "chunks" folder: "<SYMBOL>.tickpack" or the tick file's name.
Result<std::string, std::string> local_package_path(const DataCenterProduct& product, std::string_view download_url,
                                                    PackageFormat format);
// The name under which a single-file package is downloaded.
Result<std::string, std::string> package_file_name(const DataCenterProduct& product, std::string_view download_url,
                                                   PackageFormat format);

struct ContentRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total;
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Removes the folder when it is empty; a missing or non-empty folder is no error.
Status remove_dir_if_empty(const std::filesystem::path& folder);

}  // namespace vd::data_center
