#include "data_center/state.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "data_center/normalize.hpp"
#include "data_center/record_json.hpp"

namespace vd::data_center {
namespace {

// Far above any real catalog (whose download is capped at 2 MiB) plus the
// user's own products; a larger file is not read into memory.
constexpr std::uint64_t kMaxStateFileBytes = 256ULL * 1024 * 1024;

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path state_path(const std::filesystem::path& app_dir) { return app_dir / std::string(kStateFileName); }

enum class LoadFailure { None, Read, Parse };

Result<DataCenterState, std::string> load_unlocked(const std::filesystem::path& app_dir, LoadFailure& failure) {
  failure = LoadFailure::None;
  const auto path = state_path(app_dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    DataCenterState fresh;
    fresh.endpoint = std::string(kDefaultEndpoint);
    return fresh;
  }
  const std::string shown = path_text(path);
  auto bytes = fs::read_file(path, kMaxStateFileBytes);
  if (!bytes) {
    failure = LoadFailure::Read;
    return unexpected("read " + shown + ": " + bytes.error().text);
  }
  auto state = state_from_text(*bytes);
  if (!state) {
    failure = LoadFailure::Parse;
    return unexpected("parse " + shown + ": " + state.error());
  }
  return normalize_state(std::move(*state));
}

}  // namespace

DataCenterState normalize_state(DataCenterState state) {
  state.version = 1;
  state.endpoint = std::string(trim(state.endpoint));
  if (state.endpoint.empty()) state.endpoint = std::string(kDefaultEndpoint);
  std::map<std::string, DataCenterProduct> by_symbol;
  for (auto& raw : state.products) {
    auto p = normalize_product(std::move(raw));
    if (!p) continue;
    auto it = by_symbol.find(p->symbol);
    if (it == by_symbol.end()) {
      by_symbol.emplace(p->symbol, std::move(*p));
    } else if (p->preference_score() >= it->second.preference_score()) {
      it->second = std::move(*p);
    }
  }
  state.products.clear();
  for (auto& [symbol, p] : by_symbol) state.products.push_back(std::move(p));
  if (state.updated_at_ms == 0) state.updated_at_ms = now_ms();
  return state;
}

Result<DataCenterState, std::string> load_state(const std::filesystem::path& app_dir) {
  std::lock_guard lock(state_mutex());
  LoadFailure failure{};
  return load_unlocked(app_dir, failure);
}

Status save_state(const std::filesystem::path& app_dir, const DataCenterState& state) {
  auto text = state_text(state, true);
  if (!text) return unexpected("serialize: " + text.error());
  return atomic_write(state_path(app_dir), std::move(*text));
}

Result<DataCenterState, std::string> update_state(const std::filesystem::path& app_dir, const StateChange& change) {
  std::lock_guard lock(state_mutex());
  LoadFailure failure{};
  auto loaded = load_unlocked(app_dir, failure);
  auto next = change(std::move(loaded));
  if (!next) return next;
  if (failure == LoadFailure::Parse) {
    // Kept for the user to inspect instead of being silently replaced.
    const auto path = state_path(app_dir);
    auto aside = path;
    aside += ".corrupt-" + std::to_string(now_ms());
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
  }
  VD_TRY(save_state(app_dir, *next));
  return next;
}

}  // namespace vd::data_center
