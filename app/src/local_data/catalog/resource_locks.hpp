// The process-wide resource lock registry: keeps data tasks (imports,
// downloads, deletions, repairs, clean-ups) from touching the same data at
// once.
//
// A task names the resources it is about to touch and gets a guard, or at
// once, without waiting, the busy error that the user sees:
//
//   auto guard = resource_locks::acquire({ResourceKey::asset(symbol), ResourceKey::target(path)});
//   if (!guard) return unexpected(guard.error());
//   ... the work; the keys are released when `guard` goes out of scope ...
//
// `Repository` conflicts with every other key in both directions; two asset or
// two target keys conflict when their key texts are equal. Acquisition is all
// or nothing, there is no re-entrancy, and any thread may acquire or release.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::resource_locks {

inline constexpr std::string_view kBusyCode = "DATA.RESOURCE_BUSY";

struct ResourceKey {
  enum class Kind { Repository, Asset, Target };

  Kind kind = Kind::Repository;
  std::string symbol;           // Asset: as the caller gave it
  std::filesystem::path path;    // Target: as the caller gave it

  static ResourceKey repository() { return {}; }
  static ResourceKey asset(std::string_view symbol) { return {Kind::Asset, std::string(symbol), {}}; }
  static ResourceKey target(std::filesystem::path path) { return {Kind::Target, {}, std::move(path)}; }

  // "repository", "asset:" + trimmed upper-case symbol, or "target:" + the
  // path key of the canonical path (the given path when it cannot be
  // resolved, e.g. before it exists). Looks at the file system for targets.
  std::string key_text() const;
  // "本地数据仓库", "品种 " + trimmed upper-case symbol, "目标 " + the path as given.
  std::string display_name() const;
};

// Holds the keys that its acquisition inserted until it is released or
// destroyed. Move-only.
class ResourceLockGuard {
 public:
  ResourceLockGuard() = default;
  ~ResourceLockGuard() { release(); }
  ResourceLockGuard(ResourceLockGuard&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }
  ResourceLockGuard& operator=(ResourceLockGuard&& other) noexcept;
  ResourceLockGuard(const ResourceLockGuard&) = delete;
  ResourceLockGuard& operator=(const ResourceLockGuard&) = delete;

  // Removes the keys from the registry; a second call does nothing.
  void release();
  // The held key texts, sorted in byte order without duplicates.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  friend Result<ResourceLockGuard, std::string> acquire(const std::vector<ResourceKey>& keys);
  explicit ResourceLockGuard(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  std::vector<std::string> keys_;
};

// The guard, or "DATA.RESOURCE_BUSY: " + the display names of all requested
// keys joined by "、" + " 正被另一项数据任务使用，请等待任务结束后再试。".
Result<ResourceLockGuard, std::string> acquire(const std::vector<ResourceKey>& keys);
inline Result<ResourceLockGuard, std::string> acquire(std::initializer_list<ResourceKey> keys) {
  return acquire(std::vector<ResourceKey>(keys));
}

// Releases the guard (same as letting it go out of scope).
inline void release(ResourceLockGuard guard) { guard.release(); }

}  // namespace vd::resource_locks
