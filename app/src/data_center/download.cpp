#include "data_center/download.hpp"
#include "data_center/download_steps.hpp"
#include "data_center/tickpack_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "catalog/resource_locks.hpp"
#include "common/atomic_file.hpp"
#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "data_center/package_rules.hpp"
#include "data_center/project_record.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"
#include "net/http_client.hpp"
#include "platform/text.hpp"
#include "project/paths.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

std::string os_text(int err) { return std::generic_category().message(err); }

// A file written by the download, closed and synced on every path.
class OutputFile {
 public:
  static Result<OutputFile, std::string> open(const stdfs::path& path, bool truncate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0644);
    if (fd < 0) return unexpected(io_error_text(path, os_text(errno)));
    return OutputFile(fd, path);
  }
  OutputFile(OutputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return unexpected(io_error_text(path_, os_text(errno)));
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  // Starts the file over (the server sent the whole body after all).
  Status restart() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return unexpected(io_error_text(path_, os_text(errno)));
    return {};
  }
  Status finish() {
    const int rc = ::fsync(fd_);
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (rc != 0) return unexpected(io_error_text(path_, os_text(err)));
    return {};
  }

 private:
  OutputFile(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  stdfs::path path_;
};

std::string transfer_error_text(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpFailure::Cancelled: return std::string(kDownloadCancelledText);
    case net::HttpFailure::Timeout: return "DATA_CENTER.TIMEOUT: 数据包下载超时";
    case net::HttpFailure::TooLarge: return std::string(kDownloadTooLargeText);
    case net::HttpFailure::Read: return "DATA_CENTER.READ: " + e.text;
    default: return "DATA_CENTER.NETWORK: " + e.text;
  }
}

}  // namespace

namespace detail {

Status fetch_into(const DownloadEnvironment& env, const std::string& symbol, const std::string& url, const stdfs::path& part,
                  std::uint64_t offset, const std::function<void(std::uint64_t written)>& progress,
                  const TransferShare& share) {
  auto out = OutputFile::open(part, offset == 0);
  if (!out) return unexpected(std::move(out).error());
  std::uint64_t written = offset;
  Status write_error;
  net::HttpRequest req;
  req.url = url;
  req.total_timeout = env.transfer_timeout;
  req.max_body_bytes = kMaxDownloadBytes;
  req.allow_other_hosts = true;  // packages may be served from storage hosts (https only)
  req.resume_from = offset;
  // The limit holds for the run as a whole, however many transfers it has going.
  if (const std::uint64_t limit = download_rate_limit(); limit > 0) {
    req.max_bytes_per_second = std::max<std::uint64_t>(limit / std::max<std::uint64_t>(share.transfers, 1), 1);
  }
  req.cancelled = [&symbol, halt = share.halt] { return (halt && halt->load()) || is_download_cancelled(symbol); };
  req.on_body_start = [&](long status) {
    if (offset > 0 && status == 200) {
      written = 0;
      if (auto r = out->restart(); !r) write_error = r;
    }
  };
  req.sink = [&](std::span<const std::byte> bytes) {
    if (!write_error) return false;
    if (auto w = out->write(bytes.data(), bytes.size()); !w) {
      write_error = w;
      return false;
    }
    written += bytes.size();
    if (progress) progress(written);
    return true;
  };
  auto response = net::http_get(req);
  if (!write_error) return write_error;
  if (!response) return unexpected(transfer_error_text(response.error()));
  if (response->status < 200 || response->status > 299) return unexpected("DATA_CENTER.HTTP_" + std::to_string(response->status));
  VD_TRY(out->finish());
  return {};
}

Status decompress_zst(const stdfs::path& from, const stdfs::path& to, const std::string& symbol) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return unexpected("open " + platform::path_text(from) + ": " + os_text(errno));
  auto out = OutputFile::open(to, true);
  if (!out) {
    ::close(in);
    return unexpected(std::move(out).error());
  }
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  std::vector<char> inbuf(ZSTD_DStreamInSize());
  std::vector<char> outbuf(ZSTD_DStreamOutSize());
  std::uint64_t produced = 0;
  Status result;
  size_t last = 0;
  for (;;) {
    if (is_download_cancelled(symbol)) {
      result = unexpected(std::string(kDownloadCancelledText));
      break;
    }
    const ssize_t n = ::read(in, inbuf.data(), inbuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = unexpected("read " + platform::path_text(from) + ": " + os_text(errno));
      break;
    }
    if (n == 0) {
      if (last != 0) result = unexpected(std::string("DATA_CENTER.DECOMPRESS: 压缩数据包不完整"));
      break;
    }
    ZSTD_inBuffer input{inbuf.data(), static_cast<size_t>(n), 0};
    while (input.pos < input.size) {
      ZSTD_outBuffer output{outbuf.data(), outbuf.size(), 0};
      last = ZSTD_decompressStream(ctx.get(), &output, &input);
      if (ZSTD_isError(last)) {
        result = unexpected(std::string("DATA_CENTER.DECOMPRESS: ") + ZSTD_getErrorName(last));
        break;
      }
      produced += output.pos;
      if (produced > kMaxDownloadBytes) {
        result = unexpected(std::string(kDownloadTooLargeText));
        break;
      }
      if (auto w = out->write(outbuf.data(), output.pos); !w) {
        result = w;
        break;
      }
    }
    if (!result) break;
  }
  ::close(in);
  if (!result) return result;
  return out->finish();
}

}  // namespace detail

namespace {

Status record_asset(const stdfs::path& repository, const DataCenterProduct& p, const stdfs::path& installed,
                    PackageFormat format) {
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  auto stmt = db->prepare(
      "INSERT INTO assets (symbol, display_name, data_format, source_kind, local_path, package_name, data_range, digits, "
      "file_size, installed_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10) "
      "ON CONFLICT(symbol) DO UPDATE SET display_name = excluded.display_name, data_format = excluded.data_format, "
      "source_kind = excluded.source_kind, local_path = excluded.local_path, package_name = excluded.package_name, "
      "data_range = excluded.data_range, digits = excluded.digits, file_size = excluded.file_size, "
      "updated_at_ms = excluded.updated_at_ms");
  if (!stmt) return unexpected("write installed asset: " + stmt.error().text);
  std::error_code ec;
  const auto size = stdfs::file_size(installed, ec);
  const std::optional<std::int64_t> digits = p.digits ? std::optional<std::int64_t>(*p.digits) : std::nullopt;
  if (auto b = bind_all(*stmt, p.symbol, p.display_name, std::string(data_format_text(format)), p.source,
                        platform::path_text(installed), p.package_name.value_or(""), p.data_range.value_or(""), digits,
                        static_cast<std::int64_t>(ec ? 0 : size), static_cast<std::int64_t>(now_ms()));
      !b) {
    return unexpected("write installed asset: " + b.error().text);
  }
  if (auto r = stmt->run(); !r) return unexpected("write installed asset: " + r.error().text);
  return {};
}

}  // namespace

namespace detail {

Result<std::string, std::string> write_project_record(const DownloadEnvironment& env, const DataCenterProduct& p,
                                                      const stdfs::path& installed) {
  const std::string data_path = platform::path_text(installed);
  auto record = new_project_state_for_download(data_path);
  if (p.digits) record.account_settings.cost_model.point_size = point_size_for_digits(*p.digits);
  record.updated_at_ms = now_ms();
  auto text = record.serialize();
  if (!text) return unexpected(std::move(text).error());
  const stdfs::path path = project::project_file_path_for(env.app_dir, data_path);
  VD_TRY(atomic_write(path, std::move(*text)));
  return platform::path_text(path);
}

Status move_into_place(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected("rename " + platform::path_text(to) + ": " + os_text(errno));
  const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace detail

using namespace detail;

std::string io_error_text(const stdfs::path& path, std::string_view error) {
  return "write " + platform::path_text(path) + ": " + std::string(error);
}

// A single-file package's progress: the bytes and the data format only.
void tickbin_progress(const DownloadEnvironment& env, std::string_view symbol, std::uint64_t downloaded,
                      std::optional<std::uint64_t> total, std::string_view status) {
  DownloadProgressDetail detail;
  detail.data_format = "tickbin";
  emit_download_progress(env.emit, symbol, downloaded, total, status, &detail);
}

std::string DownloadResult::to_json() const {
  nlohmann::ordered_json o;
  o["projectFilePath"] = project_file_path;
  o["tickbinPath"] = tickbin_path;
  o["symbol"] = symbol;
  o["reused"] = reused;
  if (data_format) o["dataFormat"] = *data_format;
  if (total_chunks) o["totalChunks"] = *total_chunks;
  if (downloaded_chunks) o["downloadedChunks"] = *downloaded_chunks;
  if (reused_chunks) o["reusedChunks"] = *reused_chunks;
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<DownloadResult, std::string> download_product(const DownloadEnvironment& env, DataCenterProduct raw) {
  const std::uint64_t start_mark = download_start_mark();
  auto checked = check_product(std::move(raw), env.official_host, env.public_key_hex);
  if (!checked) return unexpected(std::move(checked).error());
  const DataCenterProduct& p = checked->product;
  const std::string& url = checked->url;
  const PackageFormat* format = &checked->format;
  // Nothing is installed that cannot be proven: a tick-file package must
  // carry its digest (TickPack chunks carry their own).
  if (*format != PackageFormat::TickPack && !p.sha256) return unexpected(std::string(kMissingSha256Text));
  VD_TRY(open_replay_catalog(env.repository));
  auto guard = resource_locks::acquire({resource_locks::ResourceKey::asset(p.symbol)});
  if (!guard) return unexpected(std::move(guard).error());
  clear_download_cancellation(p.symbol, start_mark);
  if (*format == PackageFormat::TickPack) return run_tickpack_download(env, *checked);

  auto local_name = local_package_path(p, url, *format);
  if (!local_name) return unexpected(std::move(local_name).error());
  auto download_name = package_file_name(p, url, *format);
  if (!download_name) return unexpected(std::move(download_name).error());
  const stdfs::path installed = env.repository / std::string(kChunksFolder) / *local_name;
  const stdfs::path part = env.repository / "temp" / (*download_name + ".part");
  const auto installed_digest = expected_sha256(p, *format);

  DownloadResult result;
  result.symbol = p.symbol;
  result.tickbin_path = platform::path_text(installed);
  result.data_format = std::string(data_format_text(*format));
  // A plain package already installed and proven needs no transfer.
  if (installed_digest && inspect_local_tickbin(installed, installed_digest)) {
    result.reused = true;
  } else {
    auto keep = find_reusable_package_file(part, p);
    if (!keep) return unexpected(std::move(keep).error());
    VD_TRY(ensure_disk_space(env.repository / "temp", p.file_size ? std::optional<std::uint64_t>(*p.file_size - *keep) : std::nullopt));
    if (!p.file_size || *keep < *p.file_size) {
      tickbin_progress(env, p.symbol, *keep, p.file_size, "downloading");
      std::uint64_t last_emit_ms = 0;
      auto fetched = fetch_into(env, p.symbol, url, part, *keep, [&](std::uint64_t written) {
        if (now_ms() - last_emit_ms < 250) return;
        last_emit_ms = now_ms();
        tickbin_progress(env, p.symbol, written, p.file_size, "downloading");
      });
      if (!fetched) {
        // A failed or cancelled transfer keeps its part file for the next run.
        tickbin_progress(env, p.symbol, 0, p.file_size, is_download_cancelled(p.symbol) ? "cancelled" : "failed");
        return unexpected(std::move(fetched).error());
      }
    }
    tickbin_progress(env, p.symbol, p.file_size.value_or(0), p.file_size, "verifying");
    if (auto verified = verify_downloaded_package_file(part, p); !verified) {
      std::error_code ec;
      stdfs::remove(part, ec);  // a tampered or broken file is never resumed
      return unexpected(std::move(verified).error());
    }
    stdfs::path ready = part;
    if (*format == PackageFormat::TickbinZst) {
      tickbin_progress(env, p.symbol, p.file_size.value_or(0), p.file_size, "installing");
      ready = env.repository / "temp" / (*local_name + ".installing");
      VD_TRY(decompress_zst(part, ready, p.symbol));
    }
    if (auto ok = inspect_local_tickbin(ready, *format == PackageFormat::TickbinZst ? p.tickbin_sha256 : std::nullopt); !ok) {
      std::error_code ec;
      stdfs::remove(ready, ec);
      if (ready != part) stdfs::remove(part, ec);
      return unexpected(std::move(ok).error());
    }
    VD_TRY(move_into_place(ready, installed));
    if (ready != part) {
      std::error_code ec;
      stdfs::remove(part, ec);
    }
  }
  auto project_path = write_project_record(env, p, installed);
  if (!project_path) return unexpected(std::move(project_path).error());
  result.project_file_path = std::move(*project_path);
  VD_TRY(record_asset(env.repository, p, installed, *format));
  tickbin_progress(env, p.symbol, p.file_size.value_or(0), p.file_size, "completed");
  return result;
}

}  // namespace vd::data_center
