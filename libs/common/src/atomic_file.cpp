#include "common/atomic_file.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/fs.hpp"
#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"

namespace vd {

namespace stdfs = std::filesystem;

namespace {

// The milliseconds part of sibling names: the wall clock, but never the same
// value twice in one process, so that two siblings made in the same
// millisecond (two writers, or a temporary and its backup) cannot collide.
std::uint64_t unique_stamp_ms() {
  static std::atomic<std::uint64_t> last{0};
  const std::uint64_t now = now_ms();
  std::uint64_t prev = last.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return next;
}

// One lock per target path: writes of the same file in this process never
// interleave. Entries live while someone holds them.
class TargetLocks {
 public:
  std::shared_ptr<std::mutex> get(const stdfs::path& target) {
    std::error_code ec;
    stdfs::path full = stdfs::absolute(target, ec);
    const std::string key = (ec ? target : full).lexically_normal().string();
    std::lock_guard lock(mutex_);
    auto& slot = locks_[key];
    auto held = slot.lock();
    if (!held) {
      held = std::make_shared<std::mutex>();
      slot = held;
    }
    if (locks_.size() > 64) {
      for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    return held;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

Result<void, AtomicWriteFailure> replace_locked(const stdfs::path& target, const stdfs::path& temporary);

}  // namespace

stdfs::path atomic_temp_path(const stdfs::path& target, std::string_view suffix) {
  const auto name = [suffix](std::string_view final_name) {
    return temporary_name(final_name, static_cast<std::uint32_t>(::getpid()), unique_stamp_ms(), TemporaryStyle::Replace,
                          suffix);
  };
  // The final component, with trailing separators and "." components set aside.
  stdfs::path base = target;
  while (!base.empty() && (base.filename().empty() || base.filename() == ".") && base != base.root_path()) {
    base = base.parent_path();
  }
  const std::string n = base.filename().string();
  if (n.empty() || n == "." || n == "..") return target / name("tarvik-state");
  stdfs::path out = base;
  out.replace_filename(name(is_valid_utf8(n) ? n : std::string("tarvik-state")));
  return out;
}

Result<void, AtomicWriteFailure> atomic_write_with_cause(const stdfs::path& target, std::string content) {
  const auto lock_of_target = target_locks().get(target);
  std::lock_guard hold(*lock_of_target);
  const auto failed = [](std::string text, std::string cause) {
    return unexpected(AtomicWriteFailure{std::move(text), std::move(cause)});
  };
  const stdfs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto r = fs::create_directories(parent); !r) return failed("create_dir_all: " + r.error().text, r.error().text);
  }
  const stdfs::path tmp = atomic_temp_path(target, "tmp");
  auto file = fs::File::create_truncate(tmp);
  if (!file) {
    (void)fs::remove_file(tmp);  // a full disk may refuse the content after the name
    return failed("create " + tmp.string() + ": " + file.error().text, file.error().text);
  }
  const auto drop = [&](const char* step, const fs::IoError& e) {
    file->close();
    (void)fs::remove_file(tmp);
    return failed(step + tmp.string() + ": " + e.text, e.text);
  };
  {
    const std::string data = std::move(content);
    if (auto r = file->write_all(std::as_bytes(std::span(data.data(), data.size()))); !r) return drop("write ", r.error());
  }
  if (auto r = file->sync(); !r) return drop("sync ", r.error());
  file->close();
  if (auto r = replace_locked(target, tmp); !r) {
    (void)fs::remove_file(tmp);  // still there when the rename never happened
    return failed(r.error().text, r.error().cause);
  }
  return {};
}

Status atomic_write(const stdfs::path& target, std::string content) {
  auto r = atomic_write_with_cause(target, std::move(content));
  if (!r) return unexpected(std::move(r.error().text));
  return {};
}

Status atomic_replace(const stdfs::path& target, const stdfs::path& temporary) {
  const auto lock_of_target = target_locks().get(target);
  std::lock_guard hold(*lock_of_target);
  if (auto r = replace_locked(target, temporary); !r) return unexpected(std::move(r.error().text));
  return {};
}

namespace {

Result<void, AtomicWriteFailure> replace_locked(const stdfs::path& target, const stdfs::path& temporary) {
  const auto failed = [](std::string text, std::string cause) {
    return unexpected(AtomicWriteFailure{std::move(text), std::move(cause)});
  };
  auto sync_parent = [&] { (void)fs::sync_directory(fs::parent_or_dot(target)); };
  auto first = fs::rename_replace(temporary, target);
  if (first) {
    sync_parent();
    return {};
  }
  if (!fs::exists(target)) {
    (void)fs::remove_file(temporary);
    return failed("rename " + target.string() + ": " + first.error().text, first.error().text);
  }
  const stdfs::path backup = atomic_temp_path(target, "bak");
  if (auto aside = fs::rename_replace(target, backup); !aside) {
    return failed("replace " + target.string() + ": " + first.error().text + "; backup failed: " + aside.error().text,
                  first.error().text);
  }
  if (auto second = fs::rename_replace(temporary, target); !second) {
    (void)fs::rename_replace(backup, target);
    (void)fs::remove_file(temporary);
    return failed("rename " + target.string() + ": " + second.error().text, second.error().text);
  }
  (void)fs::remove_file(backup);
  sync_parent();
  return {};
}

}  // namespace

}  // namespace vd
