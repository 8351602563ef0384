/*
 * Downloads a package, proves it, puts it in place and records it in the catalog and in a project
 * file. download_product checks the product, takes the lock on its symbol and hands TickPack
 * products to their own runner. For a single tick file it resumes or starts a part file in the
 * temp folder, verifies it, unpacks it if compressed, inspects the tick file and only then renames
 * it over the installed path. The steps in the detail namespace return a Status, and an error ends
 * the run. Part files carry progress from one run to the next, so each failure path decides
 * whether its file stays or goes.
 */
#include "data_center/download.hpp"
#include "common/path_text.hpp"
#include "data_center/download_steps.hpp"
#include "data_center/tickpack_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "local_data/catalog/resource_locks.hpp"
#include "common/log.hpp"
#include "common/atomic_file.hpp"
#include "common/checked.hpp"
#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "data_center/package_rules.hpp"
#include "data_center/project_record.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"
#include "net/http_client.hpp"
#include "project/paths.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

// A file written by the download, closed and synced on every path.
class OutputFile {
 public:
  // Without truncate the file is opened in append mode, so each write lands after the bytes an
  // earlier run left, and no seek is needed to resume.
  static Result<OutputFile, std::string> open(const stdfs::path& path, bool truncate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0644);
    if (fd < 0) return unexpected(io_error_text(path, os_text(errno)));
    return OutputFile(fd, path);
  }
  // The source gives up its descriptor, or both destructors would close the same number.
  OutputFile(OutputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  OutputFile& operator=(OutputFile&&) = delete;
  // Only closes. Syncing, and hearing about a failed sync, takes a call to finish().
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The system may accept fewer bytes than offered, so the loop goes on from where it stopped: of
  // 10 bytes with 6 accepted, the pointer moves on by 6 and 4 remain. An interrupted call is
  // repeated and not counted as a failure.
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
    // Truncating does not move the file offset, so it is set back as well; a file opened without
    // append mode would otherwise continue at its old position and leave a gap of zeros.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return unexpected(io_error_text(path_, os_text(errno)));
    return {};
  }
  // Must succeed before the file is renamed or reported as complete, since a write error may only
  // show up at the sync.
  Status finish() {
    const int rc = ::fsync(fd_);
    // Kept before the close, which may overwrite errno.
    const int err = errno;
    ::close(fd_);
    // Marks the descriptor as given up, so the destructor does not close a number the system may
    // have handed out again by then.
    fd_ = -1;
    if (rc != 0) return unexpected(io_error_text(path_, os_text(err)));
    return {};
  }

 private:
  OutputFile(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  stdfs::path path_;
};

constexpr std::string_view kDownloadLogTarget = "tarvik_lib::data_center";

// What the user reads about a failed transfer of `subject`: a short sentence
// naming the file; the network library's own words go to the log.
std::string transfer_error_text(const net::HttpError& e, const std::string& subject, std::chrono::seconds stall) {
  // A cancel and an oversized body have fixed texts and return before the log line, so only the
  // other failures are logged.
  switch (e.kind) {
    case net::HttpFailure::Cancelled: return std::string(kDownloadCancelledText);
    case net::HttpFailure::TooLarge: return std::string(kDownloadTooLargeText);
    default: break;
  }
  log::warn(kDownloadLogTarget, "transfer of " + subject + " failed: " + e.text);
  // Tested before the general timeout, so that a transfer that went silent is reported with the
  // stall period and the hint that it will resume.
  if (e.stalled) {
    return "DATA_CENTER.READ: " + subject + " 下载超时：" + std::to_string(stall.count()) +
           " 秒内没有收到数据，已下载的部分会在下次继续";
  }
  if (e.kind == net::HttpFailure::Timeout || e.timed_out) return "DATA_CENTER.TIMEOUT: " + subject + " 下载超时";
  if (e.kind == net::HttpFailure::Read) return "DATA_CENTER.READ: " + subject + " 传输中断，已下载的部分会在下次继续";
  if (e.secure_channel) {
    return "DATA_CENTER.NETWORK: 无法与数据服务建立安全连接（证书或加密握手失败），请检查系统时间和网络代理后重试";
  }
  // Our own texts (a refused redirect) say what happened already.
  if (e.kind == net::HttpFailure::RedirectRefused) return "DATA_CENTER.NETWORK: " + e.text;
  return "DATA_CENTER.NETWORK: 无法连接数据服务，请检查网络后重试";
}

// Used while another error is on its way to the caller, so a failed removal is ignored and cannot
// replace that error.
void remove_quietly(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

// A part file that holds nothing is no start for the next run.
void remove_if_empty(const stdfs::path& path) {
  std::error_code ec;
  if (stdfs::is_regular_file(path, ec) && stdfs::file_size(path, ec) == 0 && !ec) stdfs::remove(path, ec);
}

// The bytes a tick file header claims its file holds (the header and its
// ticks); the tick file's own texts when `head` is no header of this build.
Result<std::uint64_t, std::string> tick_file_size_claimed(std::string_view head) {
  // The head must hold at least 64 bytes, as the count is read from bytes 56 to 63; decompress_zst
  // calls this only once a full header has been collected. Copying with memcpy avoids unaligned
  // reads and takes the numbers in the machine's own byte order, which is why a file of the other
  // byte order fails the magic test.
  std::uint64_t magic = 0;
  std::uint32_t version = 0;
  std::uint64_t count = 0;
  std::memcpy(&magic, head.data(), sizeof magic);
  std::memcpy(&version, head.data() + 8, sizeof version);
  std::memcpy(&count, head.data() + 56, sizeof count);
  if (magic != tickbin::kTickMagic) return unexpected(std::string("DATA_CENTER.PACKAGE_INVALID: bad magic: not a tickbin file or wrong endianness"));
  if (version != tickbin::kTickVersion) {
    return unexpected("DATA_CENTER.PACKAGE_INVALID: unknown version " + std::to_string(version) + "! (this build only understands v1)");
  }
  // Divides the room left after the header instead of multiplying the count, since a huge count
  // from the file could overflow the product and appear small. With a cap of 1064, a header of 64
  // and records of 40 bytes, 25 ticks would pass and 26 would not.
  if (count > (kMaxDownloadBytes - tickbin::kTickHeaderSize) / tickbin::kTickRecordSize) return unexpected(std::string(kDownloadTooLargeText));
  return tickbin::kTickHeaderSize + count * tickbin::kTickRecordSize;
}

}  // namespace

namespace detail {

// The caller passes as offset the number of bytes already in the part file; 0 empties the file
// first. The progress callback receives the total in the file, resumed bytes included. On success
// the file is synced and closed; on failure it stays for a later resume unless it is empty.
Status fetch_into(const DownloadEnvironment& env, const std::string& symbol, const std::string& url, const std::string& subject,
                  const stdfs::path& part, std::uint64_t offset, const std::function<void(std::uint64_t written)>& progress,
                  const TransferShare& share) {
  auto out = OutputFile::open(part, offset == 0);
  if (!out) return unexpected(std::move(out).error());
  std::uint64_t written = offset;
  Status write_error;
  net::HttpRequest req;
  req.url = url;
  req.total_timeout = env.transfer_timeout;
  req.low_speed_bytes = 1;
  req.low_speed_time = env.stall_timeout;
  req.max_body_bytes = kMaxDownloadBytes;
  req.allow_other_hosts = true;  // packages may be served from storage hosts (https only)
  req.resume_from = offset;
  // The limit holds for the run as a whole, however many transfers it has going.
  if (const std::uint64_t limit = download_rate_limit(); limit > 0) {
    // With a limit of 1000000 and 4 transfers each gets 250000. The inner maximum prevents a
    // division by zero, the outer one keeps a tiny limit from rounding down to 0, the value that
    // means no limit in the test above.
    req.max_bytes_per_second = std::max<std::uint64_t>(limit / std::max<std::uint64_t>(share.transfers, 1), 1);
  }
  // Two things can stop the transfer: the halt flag, which may be absent and is shared by the
  // caller, and a cancel for this symbol.
  req.cancelled = [&symbol, halt = share.halt] { return (halt && halt->load()) || is_download_cancelled(symbol); };
  req.on_body_start = [&](long status) {
    // Status 200 in answer to a resume request means the body starts at byte 0. With 4000 bytes
    // kept, appending it would put the whole file behind those 4000, so the file and the counter
    // go back to zero before the first bytes arrive.
    if (offset > 0 && status == 200) {
      written = 0;
      if (auto r = out->restart(); !r) write_error = r;
    }
  };
  req.sink = [&](std::span<const std::byte> bytes) {
    // A Status is true when it holds no error, so this stops the transfer after a failed restart
    // or write.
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
  Status done;
  // The order matters: a sink that returns false also makes the request fail, and reporting that
  // first would hide the disk error that caused it.
  if (!write_error) done = write_error;
  else if (!response) done = unexpected(transfer_error_text(response.error(), subject, env.stall_timeout));
  else if (response->status < 200 || response->status > 299) done = unexpected("DATA_CENTER.HTTP_" + std::to_string(response->status));
  else done = out->finish();
  if (!done) {
    // What arrived stays for the next run; an empty file is no start.
    (void)out->finish();
    remove_if_empty(part);
  }
  return done;
}

// Writes the output from scratch and removes it on any failure after it was opened, so a file at
// the target path after success is complete and synced. The compressed input is never removed
// here; that choice is the caller's.
Status decompress_zst(const stdfs::path& from, const stdfs::path& to, const std::string& symbol, const DecompressBound& bound) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return unexpected("open " + path_text(from) + ": " + os_text(errno));
  auto out = OutputFile::open(to, true);
  if (!out) {
    ::close(in);
    return unexpected(std::move(out).error());
  }
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  std::vector<char> inbuf(ZSTD_DStreamInSize());
  std::vector<char> outbuf(ZSTD_DStreamOutSize());
  std::uint64_t produced = 0;
  // The most output allowed: the promised size, else (once its header is in)
  // what the tick file claims, else the safety cap.
  std::optional<std::uint64_t> limit = bound.raw_size;
  std::string head;  // the first bytes, while the tick file header is awaited
  Status result;
  size_t last = 0;
  for (;;) {
    // Checked once per input buffer, so a cancel takes effect within one buffer's worth of work.
    if (is_download_cancelled(symbol)) {
      result = unexpected(std::string(kDownloadCancelledText));
      break;
    }
    const ssize_t n = ::read(in, inbuf.data(), inbuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = unexpected("read " + path_text(from) + ": " + os_text(errno));
      break;
    }
    if (n == 0) {
      // zstd returns 0 once a frame is fully decoded and flushed. Any other value at the end of
      // the input means that the frame was cut short.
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
      // Applies only when no size was promised. The first output may be shorter than the header,
      // so it is gathered over as many rounds as it takes and never beyond the header's length.
      if (!limit && bound.tick_file_header && head.size() < tickbin::kTickHeaderSize) {
        head.append(outbuf.data(), std::min<std::size_t>(output.pos, tickbin::kTickHeaderSize - head.size()));
        if (head.size() == tickbin::kTickHeaderSize) {
          auto claimed = tick_file_size_claimed(head);
          if (!claimed) {
            result = unexpected(std::move(claimed).error());
            break;
          }
          // The first moment the unpacked size is known, and still before the bytes of this round
          // are written, so a full disk is noticed early.
          if (auto space = ensure_disk_space(to.parent_path(), *claimed); !space) {
            result = space;
            break;
          }
          limit = *claimed;
        }
      }
      // Checked before writing: the file never grows past the bound.
      const std::uint64_t cap = std::min(limit.value_or(kMaxDownloadBytes), kMaxDownloadBytes);
      // Compares with the room left instead of adding, which cannot wrap around. With a cap of
      // 1000 and 900 bytes produced, 100 more are accepted and 101 are refused.
      if (output.pos > cap - std::min(produced, cap)) {
        result = unexpected(cap < kMaxDownloadBytes ? bound.size_error : std::string(kDownloadTooLargeText));
        break;
      }
      produced += output.pos;
      if (auto w = out->write(outbuf.data(), output.pos); !w) {
        result = w;
        break;
      }
    }
    // The breaks above leave only the inner loop; this one ends the reading as well.
    if (!result) break;
  }
  ::close(in);
  if (result) result = out->finish();
  if (!result) {
    (void)out->finish();
    remove_quietly(to);
  }
  return result;
}

}  // namespace detail

namespace {

// The bytes of a package: its file, or every file of its folder.
std::uint64_t installed_bytes(const stdfs::path& installed) {
  // A path that cannot be read counts as 0 bytes, and a folder walk that fails ends with the sum
  // so far. The number is only recorded with the asset, so neither is an error.
  std::error_code ec;
  if (!stdfs::is_directory(installed, ec)) {
    const auto size = stdfs::file_size(installed, ec);
    return ec ? 0 : size;
  }
  std::uint64_t total = 0;
  for (stdfs::recursive_directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) total = saturating_add(total, it->file_size(size_ec));
  }
  return total;
}

// The catalog's integers are signed, so larger counts are held at the highest signed value, while
// an absent count stays null and does not become 0.
std::optional<std::int64_t> opt_count(std::optional<std::uint64_t> v) {
  return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(*v, INT64_MAX))) : std::nullopt;
}

}  // namespace

namespace detail {

// Keeps one row per symbol: a later install of the same symbol overwrites it, whatever its format
// or package. Call it after the package is in place, since the size is measured on disk.
Status record_asset(const stdfs::path& repository, const DataCenterProduct& p, const stdfs::path& installed, PackageFormat format,
                    const DownloadResult& counts) {
  auto db = connect_replay_catalog(repository);
  if (!db) return unexpected(std::move(db).error());
  // Parameter 13 fills both times on a first insert. The update part leaves out installed_at_ms,
  // so a repeated install keeps the time of the first one and moves only updated_at_ms.
  auto stmt = db->prepare(
      "INSERT INTO assets (symbol, display_name, data_format, source_kind, local_path, package_name, data_range, digits, "
      "file_size, total_chunks, downloaded_chunks, reused_chunks, installed_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13) "
      "ON CONFLICT(symbol) DO UPDATE SET display_name = excluded.display_name, data_format = excluded.data_format, "
      "source_kind = excluded.source_kind, local_path = excluded.local_path, package_name = excluded.package_name, "
      "data_range = excluded.data_range, digits = excluded.digits, file_size = excluded.file_size, "
      "total_chunks = excluded.total_chunks, downloaded_chunks = excluded.downloaded_chunks, "
      "reused_chunks = excluded.reused_chunks, updated_at_ms = excluded.updated_at_ms");
  if (!stmt) return unexpected("write installed asset: " + stmt.error().text);
  const std::optional<std::int64_t> digits = p.digits ? std::optional<std::int64_t>(*p.digits) : std::nullopt;
  const std::uint64_t size = std::min<std::uint64_t>(installed_bytes(installed), INT64_MAX);
  if (auto b = bind_all(*stmt, p.symbol, p.display_name, std::string(data_format_text(format)), p.source,
                        path_text(installed), p.package_name.value_or(""), p.data_range.value_or(""), digits,
                        static_cast<std::int64_t>(size), opt_count(counts.total_chunks), opt_count(counts.downloaded_chunks),
                        opt_count(counts.reused_chunks), static_cast<std::int64_t>(now_ms()));
      !b) {
    return unexpected("write installed asset: " + b.error().text);
  }
  if (auto r = stmt->run(); !r) return unexpected("write installed asset: " + r.error().text);
  return {};
}

}  // namespace detail

namespace detail {

Result<std::string, std::string> write_project_record(const DownloadEnvironment& env, const DataCenterProduct& p,
                                                      const stdfs::path& installed) {
  const std::string data_path = path_text(installed);
  auto record = new_project_state_for_download(data_path);
  // Without digits the point size stays as new_project_state_for_download set it.
  if (p.digits) record.account_settings.cost_model.point_size = point_size_for_digits(*p.digits);
  record.updated_at_ms = now_ms();
  auto text = record.serialize();
  if (!text) return unexpected(std::move(text).error());
  const stdfs::path path = project::project_file_path_for(env.app_dir, data_path);
  VD_TRY(atomic_write(path, std::move(*text)));
  return path_text(path);
}

// A rename replaces an existing target in one step, so a reader sees the old file or the new one,
// never a mixture. It works only within one file system; the temp and chunk folders both lie under
// the repository.
Status move_into_place(const stdfs::path& from, const stdfs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected("rename " + path_text(to) + ": " + os_text(errno));
  const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder makes the new name itself survive a power loss. The file is already in
  // place by then, so failing to open the folder is not treated as an error.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace detail

using namespace detail;

std::string io_error_text(const stdfs::path& path, std::string_view error) {
  return "write " + path_text(path) + ": " + std::string(error);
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
  // Absent values are left out of the object and not written as null; a single-file package
  // therefore has no chunk counts.
  if (data_format) o["dataFormat"] = *data_format;
  if (total_chunks) o["totalChunks"] = *total_chunks;
  if (downloaded_chunks) o["downloadedChunks"] = *downloaded_chunks;
  if (reused_chunks) o["reusedChunks"] = *reused_chunks;
  // Paths may contain bytes that are not valid UTF-8. They are replaced in the output, where the
  // default handler would throw.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<DownloadResult, std::string> download_product(const DownloadEnvironment& env, DataCenterProduct raw) {
  // Taken before the checks and the lock, and handed to clear_download_cancellation once the lock
  // is held, so that the clearing is tied to the start of this call and not to the moment the lock
  // was obtained.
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
  // Held until the function returns, through the TickPack run as well, so that two runs do not
  // write the same symbol's part file, installed file and catalog row at once.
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
  result.tickbin_path = path_text(installed);
  result.data_format = std::string(data_format_text(*format));
  // A plain package already installed and proven needs no transfer.
  if (installed_digest && inspect_local_tickbin(installed, installed_digest)) {
    result.reused = true;
  } else {
    auto keep = find_reusable_package_file(part, p);
    if (!keep) return unexpected(std::move(keep).error());
    // Only the missing rest needs room: with 1000 bytes announced and 400 kept, 600 are asked for.
    // With no announced size there is no number to pass.
    VD_TRY(ensure_disk_space(env.repository / "temp", p.file_size ? std::optional<std::uint64_t>(*p.file_size - *keep) : std::nullopt));
    // A part file that is already complete skips the transfer and goes straight to verification.
    // With an unknown size the server is asked in any case.
    if (!p.file_size || *keep < *p.file_size) {
      tickbin_progress(env, p.symbol, *keep, p.file_size, "downloading");
      std::uint64_t last_emit_ms = 0;
      auto fetched = fetch_into(env, p.symbol, url, "数据包 " + *download_name, part, *keep, [&](std::uint64_t written) {
        // At most one progress event per 250 ms; the start value of 0 lets the first one through
        // at once.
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
    // Checks the finished part file as a whole, so bytes kept from earlier runs are covered too.
    if (auto verified = verify_downloaded_package_file(part, p); !verified) {
      std::error_code ec;
      stdfs::remove(part, ec);  // a tampered or broken file is never resumed
      return unexpected(std::move(verified).error());
    }
    // From here on, ready names the file to install: the part file itself for a plain package, the
    // unpacked file for a compressed one.
    stdfs::path ready = part;
    if (*format == PackageFormat::TickbinZst) {
      tickbin_progress(env, p.symbol, p.file_size.value_or(0), p.file_size, "installing");
      ready = env.repository / "temp" / (*local_name + ".installing");
      // No unpacked size is promised for a single file, so the limit comes from the tick file
      // header inside the package.
      const DecompressBound bound{std::nullopt, true,
                                  "DATA_CENTER.DOWNLOAD_SIZE: 数据包 " + *download_name + " 解压后超过 tick 文件头声明的大小"};
      if (auto unpacked = decompress_zst(part, ready, p.symbol, bound); !unpacked) {
        // A cancel keeps the verified package for the next run; a package
        // that cannot be decompressed is never tried again.
        if (!is_download_cancelled(p.symbol)) remove_quietly(part);
        return unexpected(std::move(unpacked).error());
      }
    }
    // A plain package passes no digest, because it is the same file that was verified just above.
    // An unpacked file is new content and is compared with its own digest where the product has
    // one.
    if (auto ok = inspect_local_tickbin(ready, *format == PackageFormat::TickbinZst ? p.tickbin_sha256 : std::nullopt); !ok) {
      std::error_code ec;
      stdfs::remove(ready, ec);
      if (ready != part) stdfs::remove(part, ec);
      return unexpected(std::move(ok).error());
    }
    VD_TRY(move_into_place(ready, installed));
    // For a plain package the rename has already taken the part file away; for a compressed one
    // the package is still in the temp folder.
    if (ready != part) {
      std::error_code ec;
      stdfs::remove(part, ec);
    }
  }
  // Reached by a reused package too, so its project record and catalog row are written again even
  // though nothing was transferred.
  auto project_path = write_project_record(env, p, installed);
  if (!project_path) return unexpected(std::move(project_path).error());
  result.project_file_path = std::move(*project_path);
  VD_TRY(record_asset(env.repository, p, installed, *format, result));
  // Unfinished runs of this product are overtaken by the complete install.
  (void)supersede_download_tasks(env.repository, p.symbol, std::nullopt);
  // Sent last, so a listener that hears of completion finds the project record and the catalog row
  // already written.
  tickbin_progress(env, p.symbol, p.file_size.value_or(0), p.file_size, "completed");
  return result;
}

}  // namespace vd::data_center
