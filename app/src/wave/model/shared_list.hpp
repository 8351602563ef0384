// A list that copies by sharing: a copy holds the same items until one of
// the holders changes them, and only then gets its own. A frame made while
// playback moves on takes most of its candidates' evidence lists from the
// frame before it (the engine gave the same items); sharing them makes the
// take a pointer copy instead of a copy of every item's JSON values, and two
// lists that share their items compare equal without reading them.
//
// Reading never copies: iteration is read-only. Changing (operator[] on a
// non-const list, push_back, clear, ...) copies first when the items are
// shared, so a holder never sees another holder's change. The count of
// holders is read only by the one changing, which holds the list it
// changes, so another thread can join the items but never leave them
// uncopied meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vd::wave_types {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;  // iteration reads only

  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list converts to it
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& items() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT(google-explicit-constructor)
  operator std::span<const T>() const { return items(); }     // NOLINT(google-explicit-constructor)

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  const T& operator[](std::size_t i) const { return items()[i]; }
  const T& front() const { return items().front(); }
  const T& back() const { return items().back(); }

  T& operator[](std::size_t i) { return own()[i]; }
  void push_back(T item) { own().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return own().emplace_back(std::forward<Args>(args)...);
  }
  void reserve(std::size_t n) { own().reserve(n); }
  void clear() { items_.reset(); }

  // Whether both hold the same items (not only equal ones).
  bool shares_with(const SharedList& other) const { return items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_ == b.items_ || a.items() == b.items();
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> none;
    return none;
  }
  std::vector<T>& own() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() != 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    } else {
      // The last other holder let go with a release: what it read is read
      // before this holder writes.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *items_;
  }

  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace vd::wave_types
