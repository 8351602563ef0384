#include "updater/download.hpp"

#include <limits>

#include "common/fs.hpp"
#include "common/json_members.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/text.hpp"
#include "common/sha256.hpp"

namespace vd::updater {
namespace {

namespace stdfs = std::filesystem;

struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<double> percent;
  bool done = false;
  std::optional<std::string> error;
};

// One transfer into the temporary file; the first failure's text is kept
// and stops the transfer.
class Transfer {
 public:
  Transfer(const UpdatePackage& package, const DownloadEnvironment& env, stdfs::path temporary)
      : package_(package), env_(env), temporary_(std::move(temporary)) {}

  Status run(const net::Url& url) {
    net::HttpRequest request = update_request(url, env_.limits);
    request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();  // capped here, with this Part's texts
    request.on_head = [this](long status, std::optional<std::uint64_t> length) { return begin(status, length); };
    request.sink = [this](std::span<const std::byte> piece) { return receive(piece); };
    auto response = net::http_get(request);
    if (failure_) return unexpected(*failure_);
    if (http_status_ >= 400) return unexpected(status_failure_text("UPDATE.DOWNLOAD_HTTP", url, http_status_));
    if (!response) {
      const bool in_body = response.error().kind == net::HttpFailure::Read;
      return unexpected(request_failure_text(in_body ? "UPDATE.DOWNLOAD_STREAM" : "UPDATE.DOWNLOAD_NETWORK", url,
                                             response.error()));
    }
    if (!file_.is_open() && !begin(response->status, response->content_length)) return unexpected(*failure_);
    if (auto synced = file_.sync(); !synced) return unexpected("UPDATE.DOWNLOAD_WRITE: " + synced.error().text);
    file_.close();
    digest_ = hash_.finish_hex();
    return {};
  }

  std::uint64_t count() const { return count_; }
  const std::string& digest() const { return digest_; }

  void emit(const Progress& p) const {
    if (!env_.emit) return;
    json::OrderedJson j;
    j["version"] = package_.version;
    j["downloadedBytes"] = p.downloaded;
    j["totalBytes"] = p.total ? json::OrderedJson(*p.total) : json::OrderedJson(nullptr);
    j["percent"] = p.percent ? json::OrderedJson(*p.percent) : json::OrderedJson(nullptr);
    j["done"] = p.done;
    j["error"] = p.error ? json::OrderedJson(*p.error) : json::OrderedJson(nullptr);
    env_.emit(kDownloadProgressEvent, j.dump());
  }

 private:
  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  // The response head: the expected total, the temporary file, the first event.
  bool begin(long status, std::optional<std::uint64_t> length) {
    if (status >= 400) {
      http_status_ = status;
      return false;
    }
    total_ = length ? length : package_.file_size;
    if (total_ && (*total_ == 0 || *total_ > kMaxInstallerBytes)) {
      return fail("UPDATE.DOWNLOAD_SIZE: file size is out of range");
    }
    auto file = fs::File::create_truncate(temporary_);
    if (!file) return fail("UPDATE.DOWNLOAD_WRITE: " + file.error().text);
    file_ = std::move(*file);
    emit({0, total_, 0.0, false, std::nullopt});
    return true;
  }

  bool receive(std::span<const std::byte> piece) {
    count_ = piece.size() > std::numeric_limits<std::uint64_t>::max() - count_ ? std::numeric_limits<std::uint64_t>::max()
                                                                              : count_ + piece.size();
    if (count_ > kMaxInstallerBytes) return fail("UPDATE.DOWNLOAD_SIZE: file exceeds maximum size");
    if (auto w = file_.write_all(piece); !w) return fail("UPDATE.DOWNLOAD_WRITE: " + w.error().text);
    hash_.update(piece);
    std::optional<double> percent;
    if (total_) percent = std::min(100.0, static_cast<double>(count_) / static_cast<double>(*total_) * 100.0);
    emit({count_, total_, percent, false, std::nullopt});
    return true;
  }

 private:
  const UpdatePackage& package_;
  const DownloadEnvironment& env_;
  stdfs::path temporary_;
  fs::File file_;
  Sha256 hash_;
  std::optional<std::uint64_t> total_;
  std::uint64_t count_ = 0;
  long http_status_ = 0;
  std::optional<std::string> failure_;
  std::string digest_;
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return platform::ascii_lower(a) == platform::ascii_lower(b);
}

// The checks over the received bytes, then the move to the final name.
Status finish(const UpdatePackage& package, const Transfer& transfer, const DownloadEnvironment& env,
              const stdfs::path& temporary, const stdfs::path& final_path) {
  if (!equals_ignoring_ascii_case(transfer.digest(), package.sha256)) {
    return unexpected("UPDATE.CHECKSUM_MISMATCH: expected " + package.sha256 + ", got " + transfer.digest());
  }
  VD_TRY(verify_update_signature(package.version, transfer.digest(), package.signature, env.public_key));
  if (package.file_size && *package.file_size != transfer.count()) {
    return unexpected("UPDATE.SIZE_MISMATCH: expected " + std::to_string(*package.file_size) + ", got " +
                      std::to_string(transfer.count()));
  }
  // One rename replaces an earlier file of the same name, so there is never
  // a moment without either the old or the new installer.
  if (auto moved = fs::rename_replace(temporary, final_path); !moved) {
    return unexpected("UPDATE.DOWNLOAD_RENAME: " + path_text(final_path) + ": " + moved.error().text);
  }
  (void)fs::sync_directory(final_path.parent_path());
  return {};
}

}  // namespace

nlohmann::ordered_json downloaded_json(const DownloadedUpdate& d) {
  json::OrderedJson j;
  j["version"] = d.version;
  j["path"] = d.path;
  j["fileName"] = d.file_name;
  j["fileSize"] = d.file_size;
  j["sha256"] = d.sha256;
  j["downloadedAtMs"] = d.downloaded_at_ms;
  j["signature"] = d.signature ? json::OrderedJson(*d.signature) : json::OrderedJson(nullptr);
  return j;
}

Result<DownloadedUpdate, std::string> downloaded_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return unexpected(json::invalid_type(value, "struct DownloadedUpdate"));
  DownloadedUpdate d;
  VD_TRY(json::read_member(value, "version", d.version, &json::read_string));
  VD_TRY(json::read_member(value, "path", d.path, &json::read_string));
  VD_TRY(json::read_member(value, "fileName", d.file_name, &json::read_string));
  VD_TRY(json::read_member(value, "fileSize", d.file_size, &json::read_u64));
  VD_TRY(json::read_member(value, "sha256", d.sha256, &json::read_string));
  VD_TRY(json::read_member(value, "downloadedAtMs", d.downloaded_at_ms, &json::read_u64));
  VD_TRY(json::read_member(value, "signature", d.signature, &json::read_string));
  return d;
}

stdfs::path temporary_download_path(const stdfs::path& final_path) {
  stdfs::path p = final_path;
  p.replace_extension("download");
  return p;
}

Result<DownloadedUpdate, std::string> download_update(const UpdatePackage& package, const DownloadEnvironment& env) {
  VD_TRY(validate_update_package(package, env.public_key));
  VD_TRY(require_newer_version(package.version, env.current_version));
  auto url = require_https_url(package.download_url);
  if (!url) return unexpected(std::move(url).error());
  const stdfs::path folder = env.app_dir / kUpdatesFolder;
  if (auto made = fs::create_directories(folder); !made) {
    return unexpected("UPDATE.DIR_CREATE: " + path_text(folder) + ": " + made.error().text);
  }
  const stdfs::path final_path = folder / update_file_name(package.file_name, package.version);
  const stdfs::path temporary = temporary_download_path(final_path);

  Transfer transfer(package, env, temporary);
  Status done = update_http_client().has_value() ? transfer.run(*url) : Status(unexpected(update_http_client().error()));
  if (done) done = finish(package, transfer, env, temporary, final_path);
  if (!done) {
    transfer.emit({0, package.file_size, std::nullopt, true, done.error()});
    (void)fs::remove_file(temporary);
    return unexpected(std::move(done).error());
  }
  transfer.emit({transfer.count(), transfer.count(), 100.0, true, std::nullopt});

  DownloadedUpdate out;
  out.version = package.version;
  out.path = path_text(final_path);
  const std::string name = final_path.filename().native();
  out.file_name = platform::is_valid_utf8(name) && !name.empty() ? name : "update-installer";
  out.file_size = transfer.count();
  out.sha256 = transfer.digest();
  out.downloaded_at_ms = now_ms();
  out.signature = package.signature;
  return out;
}

}  // namespace vd::updater
