// Downloading and installing a TickPack product: the cloud manifest is
// fetched and validated, chunks already installed and current are reused,
// and the rest arrive by yearly ".qxpack" bundles (first) and single chunk
// files, several transfers at once (`DownloadEnvironment::chunk_workers`),
// each into its own part file (resumed when one is left) and checked against
// its size and SHA-256. One install worker takes what arrived, so a transfer
// never waits for an install: it decompresses, checks every chunk against its
// installed digest and moves it into the product's folder, naming it in the
// progress as the chunk being installed. The first failure or a cancel stops
// the run and keeps the part files for the next. The run is recorded in
// `download_tasks`, each installed chunk in `tickpack_chunks`; the manifest
// goes last, so a folder with a manifest is always complete.
#pragma once

#include "common/result.hpp"
#include "data_center/download.hpp"
#include "data_center/verify.hpp"

namespace vd::data_center {

Result<DownloadResult, std::string> run_tickpack_download(const DownloadEnvironment& env, const CheckedProduct& product);

}  // namespace vd::data_center
