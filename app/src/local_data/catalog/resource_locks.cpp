/*
 * Turns requested resources into key texts and keeps the texts in use in one mutex-guarded set
 * shared by the whole process. acquire tests the wanted texts against that set and inserts them in
 * the same critical section, so two callers cannot both pass the test. The guard carries the
 * inserted texts, and its release erases exactly those.
 */
#include "local_data/catalog/resource_locks.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "local_data/catalog/catalog_db.hpp"
#include "common/path_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vd::resource_locks {
namespace {

std::string normalized_symbol(std::string_view symbol) {
  std::string out(platform::trim_unicode_whitespace(symbol));
  for (char& c : out) {
    // Only ASCII letters change, so " eurUsd " gives "EURUSD" and the bytes of multi-byte
    // characters stay intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The held key texts. A plain mutex: it has no poisoned state, and nothing
// that can fail runs while it is held.
struct Registry {
  std::mutex mutex;
  // The transparent comparator lets contains take the string_view kRepositoryText without building
  // a string.
  std::set<std::string, std::less<>> held;
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr std::string_view kRepositoryText = "repository";

}  // namespace

std::string ResourceKey::key_text() const {
  switch (kind) {
    case Kind::Repository:
      return std::string(kRepositoryText);
    case Kind::Asset:
      return "asset:" + normalized_symbol(symbol);
    case Kind::Target: {
      auto canonical = platform::canonicalize(path);
      const auto& resolved = canonical ? *canonical : path;
      return "target:" + catalog::normalized_path_key(path_text(resolved));
    }
  }
  return {};
}

std::string ResourceKey::display_name() const {
  switch (kind) {
    case Kind::Repository:
      return "本地数据仓库";
    case Kind::Asset:
      return "品种 " + normalized_symbol(symbol);
    case Kind::Target:
      return "目标 " + path_text(path);
  }
  return {};
}

ResourceLockGuard& ResourceLockGuard::operator=(ResourceLockGuard&& other) noexcept {
  if (this != &other) {
    // Own keys must leave the registry first; once keys_ is overwritten, nothing would know to
    // erase them.
    release();
    keys_ = std::move(other.keys_);
    other.keys_.clear();
  }
  return *this;
}

void ResourceLockGuard::release() {
  if (keys_.empty()) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    for (const auto& key : keys_) r.held.erase(key);
  }
  keys_.clear();
}

Result<ResourceLockGuard, std::string> acquire(const std::vector<ResourceKey>& keys) {
  // Key texts (with their file-system lookups) and the message are built
  // before the registry lock is taken.
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const auto& key : keys) texts.push_back(key.key_text());
  // Both unique and the binary_search below need sorted texts.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    const bool wants_repository = std::binary_search(texts.begin(), texts.end(), kRepositoryText);
    // With "asset:EURUSD" held, a request for the repository conflicts, while one for
    // "asset:XAUUSD" passes. An empty request fails only while the repository is held.
    bool conflict = r.held.contains(kRepositoryText) || (wants_repository && !r.held.empty());
    for (std::size_t i = 0; !conflict && i < texts.size(); ++i) conflict = r.held.contains(texts[i]);
    if (!conflict) {
      r.held.insert(texts.begin(), texts.end());
      return ResourceLockGuard(std::move(texts));
    }
  }
  std::string names;
  for (const auto& key : keys) {
    if (!names.empty()) names += "、";
    names += key.display_name();
  }
  return unexpected(std::string(kBusyCode) + ": " + names + " 正被另一项数据任务使用，请等待任务结束后再试。");
}

}  // namespace vd::resource_locks
