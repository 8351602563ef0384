// Downloading and installing a TickPack product: the cloud manifest is
// fetched and validated, chunks already installed and current are reused,
// and every other tick and bar chunk is fetched into its own part file
// (resumed when one is left), checked against its size and SHA-256,
// decompressed, checked again against its installed digest and moved into
// the product's folder. The run is recorded in `download_tasks`, each
// installed chunk in `tickpack_chunks`; the manifest goes last, so a folder
// with a manifest is always complete.
#pragma once

#include "common/result.hpp"
#include "data_center/download.hpp"
#include "data_center/verify.hpp"

namespace vd::data_center {

Result<DownloadResult, std::string> run_tickpack_download(const DownloadEnvironment& env, const CheckedProduct& product);

}  // namespace vd::data_center
