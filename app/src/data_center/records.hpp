// The data-center records: a product of the data service's catalog with its
// whole-history and yearly bundle descriptors and month coverage, and the
// state record kept in "data-center.json". Plain values; reading and writing
// their JSON forms is record_json.hpp, cleaning is normalize.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::data_center {

// Where a ".qxpack" bundle lies and what it must be.
struct DataCenterPackageFields {
  std::optional<std::string> file;
  std::optional<std::string> download_url;
  std::optional<std::string> package_name;
  std::optional<std::string> object_key;
  std::optional<std::string> cos_key;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> sha256;
  std::optional<std::string> manifest_sha256;
  friend bool operator==(const DataCenterPackageFields&, const DataCenterPackageFields&) = default;
};

// The product's whole history as one bundle.
struct DataCenterFullPackage : DataCenterPackageFields {
  friend bool operator==(const DataCenterFullPackage&, const DataCenterFullPackage&) = default;
};

// One calendar year as a bundle, naming the TickPack chunks it holds.
struct DataCenterYearPackage : DataCenterPackageFields {
  std::int32_t year = 0;
  std::vector<std::string> tick_chunk_ids;
  std::vector<std::string> bar_chunk_ids;
  friend bool operator==(const DataCenterYearPackage&, const DataCenterYearPackage&) = default;
};

// Which calendar months hold data.
struct DataCoverageMeta {
  std::optional<std::uint32_t> present_month_count;
  std::optional<std::uint32_t> calendar_month_count;
  std::optional<std::uint32_t> missing_month_count;
  std::vector<std::string> missing_ranges;
  std::optional<std::string> first_month;
  std::optional<std::string> last_month;
  friend bool operator==(const DataCoverageMeta&, const DataCoverageMeta&) = default;
};

inline constexpr const char* kSourceManual = "manual";
inline constexpr const char* kSourceServer = "server";
inline constexpr const char* kSourceFree = "free-m1";

struct DataCenterProduct {
  std::string symbol;
  std::string display_name;
  std::string group;
  bool enabled = false;
  std::string source = kSourceManual;
  std::optional<std::uint32_t> digits;
  std::optional<std::uint64_t> tick_count;
  std::optional<double> first_ms;
  std::optional<double> last_ms;
  std::optional<std::string> download_url;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> sha256;
  std::optional<std::string> manifest_version;
  std::optional<std::string> signature;
  std::optional<std::string> tickbin_sha256;
  std::optional<std::string> package_name;
  std::optional<std::string> data_range;
  std::optional<std::string> format;
  std::optional<DataCenterFullPackage> full_package;
  std::vector<DataCenterYearPackage> year_packages;
  std::optional<DataCoverageMeta> coverage;
  std::uint64_t updated_at_ms = 0;

  // Decides between two cleaned products of one symbol: the larger wins.
  std::uint64_t preference_score() const;
  friend bool operator==(const DataCenterProduct&, const DataCenterProduct&) = default;
};

struct DataCenterState {
  std::uint32_t version = 1;
  std::string endpoint;
  std::vector<DataCenterProduct> products;
  std::uint64_t updated_at_ms = 0;
  std::optional<std::uint64_t> last_sync_at_ms;
  std::optional<std::string> last_sync_error;
  friend bool operator==(const DataCenterState&, const DataCenterState&) = default;
};

// The `update` argument of the save command.
struct DataCenterSaveRequest {
  std::string endpoint;
  std::vector<DataCenterProduct> products;
};

}  // namespace vd::data_center
