// The maker's public addresses, in one place: the page's content policy, the
// free-data catalogue the data center syncs by default and the host that free
// practice packages must come from all name the same download host. The page
// keeps its copy in views/replay/data/catalogue.ts; a page test holds the two
// equal.
#pragma once

#include <string_view>

#define VD_MAKER_DOWNLOAD_HOST "download.vomardesk.com"

namespace vd::platform {

inline constexpr std::string_view kMakerSiteOrigin = "https://www.vomardesk.com";
inline constexpr std::string_view kMakerDownloadHost = VD_MAKER_DOWNLOAD_HOST;
inline constexpr std::string_view kMakerDownloadOrigin = "https://" VD_MAKER_DOWNLOAD_HOST;
inline constexpr std::string_view kFreeDataManifestUrl =
    "https://" VD_MAKER_DOWNLOAD_HOST "/vodar-replay/free-data/recent/manifest.json";

}  // namespace vd::platform
