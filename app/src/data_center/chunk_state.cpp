#include "data_center/chunk_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "local_data/catalog/catalog_db.hpp"
#include "common/log.hpp"
#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "data_center/repository.hpp"
#include "data_center/verify.hpp"
#include "platform/text.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "tarvik_lib::data_center";
constexpr std::string_view kChunkCompleted = "completed";

bool same_digest(const std::optional<std::string>& stored, const std::optional<std::string>& wanted) {
  if (!wanted) return true;
  return stored && digests_match(trim(*stored), trim(*wanted));
}

bool same_size(std::optional<std::int64_t> stored, std::optional<std::uint64_t> wanted) {
  if (!stored || !wanted) return !stored && !wanted;
  return *stored >= 0 && static_cast<std::uint64_t>(*stored) == *wanted;
}

struct VerifyTexts {
  std::string_view missing, invalid, size, checksum;
};

// Steps shared by tick and bar chunks: presence, kind, size and digest.
Status verify_file_common(const stdfs::path& path, std::optional<std::uint64_t> raw_size,
                          const std::optional<std::string>& raw_sha256, const VerifyTexts& t) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return unexpected(std::string(t.missing));
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return unexpected(std::string(t.invalid));
  if (raw_size && *raw_size != static_cast<std::uint64_t>(st.st_size)) return unexpected(std::string(t.size));
  if (!raw_sha256) return {};
  auto digest = sha256_file_hex(path);
  if (!digest) return unexpected(std::move(digest).error());
  if (!digests_match(*digest, trim(*raw_sha256))) return unexpected(std::string(t.checksum));
  return {};
}

std::int64_t read_i64(const unsigned char* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

template <class Item, class Chunk, class Verify>
Result<std::vector<Item>, std::string> plan_chunks(const std::vector<Chunk>& chunks, const stdfs::path& folder,
                                                   const TickpackChunkCache* cache, ChunkKind kind, Verify verify) {
  const std::string kind_text = kind == ChunkKind::Tick ? "tick" : "bar";
  std::vector<Item> out;
  for (const auto& chunk : chunks) {
    auto install = chunk_install_rel_path(chunk.ref(), kind);
    if (!install) return unexpected(std::move(install).error());
    const stdfs::path file = folder / *install;
    bool installed = false;
    if (cache) {
      if (auto facts = regular_file_facts(file)) {
        auto it = cache->states.find(find_chunk_state(kind_text, chunk.id));
        const std::optional<TickpackChunkState> state =
            it == cache->states.end() ? std::nullopt : std::optional<TickpackChunkState>(it->second);
        installed = chunk_state_matches(state, *facts, *install, chunk.raw_sha256, chunk.sha256, chunk.raw_size,
                                        chunk.compressed_size);
      }
    }
    // A file the record does not vouch for, even one whose size is unchanged
    // after a rewrite, is proven in full before it counts.
    if (!installed && verify(file, chunk)) {
      installed = true;
      if (cache) {
        TickpackChunkStateUpdate u;
        u.raw_size = chunk.raw_size;
        u.compressed_size = chunk.compressed_size;
        u.chunk_kind = kind_text;
        u.chunk_id = chunk.id;
        u.install_rel = *install;
        u.state = std::string(kChunkCompleted);
        u.raw_sha256 = chunk.raw_sha256;
        u.compressed_sha256 = chunk.sha256;
        u.local_file = regular_file_facts(file);
        if (auto w = write_tickpack_chunk_state(*cache, u); !w) {
          log::warn(kLogTarget, "tickpack " + std::string(kind == ChunkKind::Tick ? "chunk" : "bar") + " cache write skipped " +
                                    chunk.id + ": " + w.error());
        }
      }
    }
    out.push_back(Item{chunk, *install, installed});
  }
  return out;
}

}  // namespace

std::optional<FileFacts> regular_file_facts(const stdfs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  FileFacts f;
  f.size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (st.st_mtim.tv_sec >= 0) f.mtime_ms = ms;
  return f;
}

std::string find_chunk_state(std::string_view kind, std::string_view id) {
  return std::string(kind) + ":" + ascii_lower(trim(id));
}

std::optional<TickpackChunkCache> load_tickpack_chunk_states(const stdfs::path& repository, std::string symbol,
                                                             std::string package_name, std::string manifest_sha256) {
  auto db = connect_replay_catalog(repository);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(
      "SELECT chunk_kind, chunk_id, raw_size, compressed_size, local_size, local_mtime_ms, install_rel, state, raw_sha256, "
      "compressed_sha256 FROM tickpack_chunks WHERE symbol = ?1 AND package_name = ?2 AND manifest_sha256 = ?3");
  if (!stmt || !bind_all(*stmt, symbol, package_name, manifest_sha256)) return std::nullopt;
  TickpackChunkCache cache{repository, std::move(symbol), std::move(package_name), std::move(manifest_sha256), {}};
  auto opt_int = [&](int c) { return stmt->column_is_null(c) ? std::nullopt : std::optional<std::int64_t>(stmt->column_int64(c)); };
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    TickpackChunkState s;
    s.raw_size = opt_int(2);
    s.compressed_size = opt_int(3);
    s.local_size = opt_int(4);
    s.local_mtime_ms = opt_int(5);
    s.install_rel = stmt->column_if_text(6).value_or("");
    s.state = stmt->column_if_text(7).value_or("");
    s.raw_sha256 = stmt->column_if_text(8);
    s.compressed_sha256 = stmt->column_if_text(9);
    cache.states[find_chunk_state(stmt->column_if_text(0).value_or(""), stmt->column_if_text(1).value_or(""))] = std::move(s);
  }
  return cache;
}

Status write_tickpack_chunk_state(const TickpackChunkCache& cache, const TickpackChunkStateUpdate& u) {
  auto db = connect_replay_catalog(cache.repository);
  if (!db) return unexpected(std::move(db).error());
  auto stmt = db->prepare(
      "INSERT INTO tickpack_chunks (symbol, package_name, manifest_sha256, chunk_kind, chunk_id, install_rel, state, raw_sha256, "
      "compressed_sha256, raw_size, compressed_size, local_size, local_mtime_ms, part_size, last_error, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
      "ON CONFLICT(symbol, package_name, manifest_sha256, chunk_kind, chunk_id) DO UPDATE SET install_rel = excluded.install_rel, "
      "state = excluded.state, raw_sha256 = excluded.raw_sha256, compressed_sha256 = excluded.compressed_sha256, "
      "raw_size = excluded.raw_size, compressed_size = excluded.compressed_size, local_size = excluded.local_size, "
      "local_mtime_ms = excluded.local_mtime_ms, part_size = excluded.part_size, last_error = excluded.last_error, "
      "updated_at_ms = excluded.updated_at_ms");
  auto fail = [](const sqlite::Error& e) { return Status(unexpected("write tickpack chunk cache: " + e.text)); };
  if (!stmt) return fail(stmt.error());
  const std::optional<std::string> error =
      u.last_error ? std::optional<std::string>(std::string(cut_chars(*u.last_error, 600))) : std::nullopt;
  const auto local_size = u.local_file ? std::optional(saturate(u.local_file->size)) : std::nullopt;
  const auto local_mtime = u.local_file ? u.local_file->mtime_ms : std::nullopt;
  if (auto b = bind_all(*stmt, cache.symbol, cache.package_name, cache.manifest_sha256, u.chunk_kind, u.chunk_id, u.install_rel,
                        u.state, u.raw_sha256, u.compressed_sha256, saturate(u.raw_size), saturate(u.compressed_size),
                        local_size, local_mtime, saturate(u.part_size), error, static_cast<std::int64_t>(now_ms()));
      !b) {
    return fail(b.error());
  }
  if (auto r = stmt->run(); !r) return fail(r.error());
  return {};
}

bool chunk_state_matches(const std::optional<TickpackChunkState>& s, const FileFacts& file, std::string_view install_rel,
                         const std::optional<std::string>& raw_sha256, const std::optional<std::string>& sha256,
                         std::optional<std::uint64_t> raw_size, std::optional<std::uint64_t> compressed_size) {
  if (!s || s->state != kChunkCompleted || s->install_rel != install_rel) return false;
  if (!s->local_size || *s->local_size < 0 || static_cast<std::uint64_t>(*s->local_size) != file.size) return false;
  if (s->local_mtime_ms != file.mtime_ms) return false;
  if (!same_size(s->raw_size, raw_size) || !same_size(s->compressed_size, compressed_size)) return false;
  return same_digest(s->raw_sha256, raw_sha256) && same_digest(s->compressed_sha256, sha256);
}

Status verify_installed_tick_chunk(const stdfs::path& path, const TickPackCloudChunk& chunk) {
  return verify_file_common(path, chunk.raw_size, chunk.raw_sha256,
                            {"DATA_CENTER.TICKPACK_CHUNK_MISSING: 分片不存在", "DATA_CENTER.TICKPACK_CHUNK_INVALID: 分片文件无效",
                             "DATA_CENTER.TICKPACK_CHUNK_SIZE: 分片大小不一致", "DATA_CENTER.TICKPACK_CHUNK_CHECKSUM: 分片校验失败"});
}

Status verify_installed_bar_chunk(const stdfs::path& path, const TickPackCloudBarChunk& chunk) {
  VD_TRY(verify_file_common(path, chunk.raw_size, chunk.raw_sha256,
                            {"DATA_CENTER.TICKPACK_BAR_MISSING: Bar 分片不存在", "DATA_CENTER.TICKPACK_BAR_INVALID: Bar 分片文件无效",
                             "DATA_CENTER.TICKPACK_BAR_SIZE: Bar 分片大小不一致", "DATA_CENTER.TICKPACK_BAR_CHECKSUM: Bar 分片校验失败"}));
  const auto minutes = parse_bar_timeframe(chunk.timeframe);
  if (!minutes) return {};
  auto header = read_bar_chunk_header(path, *minutes);
  if (!header) return unexpected("DATA_CENTER.TICKPACK_BAR_INVALID: " + header.error().display());
  if (chunk.bar_count && *chunk.bar_count != header->bar_count) return unexpected(std::string("DATA_CENTER.TICKPACK_BAR_COUNT: Bar 数量不一致"));
  if (header->bar_count != 0 && chunk.first_ns && *chunk.first_ns != header->first_ns) {
    return unexpected(std::string("DATA_CENTER.TICKPACK_BAR_RANGE: Bar 起点不一致"));
  }
  if (header->bar_count != 0 && chunk.last_ns && *chunk.last_ns != header->last_ns) {
    return unexpected(std::string("DATA_CENTER.TICKPACK_BAR_RANGE: Bar 终点不一致"));
  }
  return {};
}

tickbin::TbResult<BarChunkHeader> read_bar_chunk_header(const stdfs::path& path, std::uint32_t minutes) {
  using tickbin::TickBinError;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(TickBinError::io(std::generic_category().message(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(TickBinError::io(std::generic_category().message(err)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char h[128];
  const ssize_t n = size >= 128 ? ::pread(fd, h, sizeof h, 0) : 0;
  const int err = errno;
  ::close(fd);
  if (size < 128) return unexpected(TickBinError::truncated(0, size));
  if (n != 128) return unexpected(TickBinError::io(std::generic_category().message(err)));
  if (std::memcmp(h, "\x01JVRQXB1", 8) != 0) return unexpected(TickBinError::bad_magic());
  std::uint32_t version, header_minutes;
  std::uint64_t count;
  std::memcpy(&version, h + 8, 4);
  std::memcpy(&header_minutes, h + 12, 4);
  std::memcpy(&count, h + 16, 8);
  if (version != 1) return unexpected(TickBinError::unknown_version(version));
  if (header_minutes != minutes) return unexpected(TickBinError::invalid_header("bar cache granularity mismatch"));
  if (count > (size - 128) / 48) return unexpected(TickBinError::truncated(count, size - 128));
  return BarChunkHeader{count, read_i64(h + 24), read_i64(h + 32)};
}

Result<std::vector<TickChunkPlanItem>, std::string> plan_tick_chunks(const std::vector<TickPackCloudChunk>& chunks,
                                                                     const stdfs::path& folder, const TickpackChunkCache* cache) {
  return plan_chunks<TickChunkPlanItem>(chunks, folder, cache, ChunkKind::Tick, [](const stdfs::path& p, const TickPackCloudChunk& c) {
    return static_cast<bool>(verify_installed_tick_chunk(p, c));
  });
}

Result<std::vector<BarChunkPlanItem>, std::string> plan_bar_chunks(const TickPackCloudManifest& manifest, const stdfs::path& folder,
                                                                   const TickpackChunkCache* cache) {
  if (!manifest.bars) return std::vector<BarChunkPlanItem>{};
  return plan_chunks<BarChunkPlanItem>(manifest.bars->chunks, folder, cache, ChunkKind::Bar,
                                       [](const stdfs::path& p, const TickPackCloudBarChunk& c) {
                                         return static_cast<bool>(verify_installed_bar_chunk(p, c));
                                       });
}

}  // namespace vd::data_center
