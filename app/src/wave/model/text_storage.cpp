#include "wave/model/text_storage.hpp"

#include <mutex>
#include <vector>

namespace vd::wave_types {
namespace {

// A kept storage serves a text only when it is at most twice its room: the
// text holds the storage as long as it lives (a cached frame for long), and
// the cache weighs a text by its length.
bool fits(std::size_t storage, std::size_t room) { return storage / 2 <= room; }

class KeptStorage {
 public:
  std::string take(std::size_t capacity) {
    std::string out;
    {
      const std::lock_guard lock(mutex_);
      std::size_t best = kept_.size();
      for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].capacity() < capacity || !fits(kept_[i].capacity(), capacity)) continue;
        if (best == kept_.size() || kept_[i].capacity() < kept_[best].capacity()) best = i;
      }
      if (best != kept_.size()) {
        out = std::move(kept_[best]);
        kept_[best] = std::move(kept_.back());
        kept_.pop_back();
      }
    }
    out.clear();
    out.reserve(capacity);
    return out;
  }

  void give_back(std::string text) {
    if (text.capacity() < kKeptTextMinCapacity) return;
    const std::lock_guard lock(mutex_);
    if (kept_.size() < kKeptTextCount) {
      kept_.push_back(std::move(text));
      return;
    }
    // Full: the smallest kept storage makes room for a larger one.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < kept_.size(); ++i) {
      if (kept_[i].capacity() < kept_[smallest].capacity()) smallest = i;
    }
    if (kept_[smallest].capacity() < text.capacity()) std::swap(kept_[smallest], text);
    // `text` (the smaller one) is freed after the lock is let go.
  }

  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return kept_.size();
  }

  void clear() {
    std::vector<std::string> freed;
    {
      const std::lock_guard lock(mutex_);
      freed.swap(kept_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> kept_;
};

KeptStorage& kept_storage() {
  // Never destroyed: texts may be let go by threads that outlive static
  // destruction's order.
  static auto* kept = new KeptStorage();
  return *kept;
}

}  // namespace

std::string take_text_storage(std::size_t capacity) { return kept_storage().take(capacity); }

std::shared_ptr<const std::string> share_text(std::string text) {
  return std::shared_ptr<const std::string>(new std::string(std::move(text)), [](const std::string* held) {
    std::unique_ptr<std::string> owned(const_cast<std::string*>(held));
    kept_storage().give_back(std::move(*owned));
  });
}

std::size_t kept_text_storage_count() { return kept_storage().count(); }

void clear_kept_text_storage() { kept_storage().clear(); }

}  // namespace vd::wave_types
