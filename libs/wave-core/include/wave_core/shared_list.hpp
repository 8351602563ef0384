// A list of records that copies share: copying one takes a reference to the
// same immutable items instead of copying every item (records such as the
// evidence of a count carry many texts, and a step that keeps a count copies
// them into each list that shows it; a public frame made while playback moves
// on takes most of its candidates' evidence lists from the frame before it). Reading a const list looks like reading
// a const vector. Any access that may change items (`edit`, and the non-const
// `begin`, `end` and `[]`) first makes the list its own copy when another list
// still shares the items, so no holder ever sees another's change; read
// through a const list, or the items are copied for nothing. Holders on other
// threads only read the shared items.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vd::wave_core {

template <typename T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = typename std::vector<T>::iterator;

  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list reads as its vector
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& items() const { return items_ ? *items_ : no_items(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT(google-explicit-constructor)
  operator std::span<const T>() const { return items(); }     // NOLINT(google-explicit-constructor)

  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  const T* data() const { return items().data(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& front() const { return items_->front(); }
  const T& back() const { return items_->back(); }
  // An empty list has nothing to change: no room is made for it.
  iterator begin() { return items_ ? edit().begin() : iterator{}; }
  iterator end() { return items_ ? edit().end() : iterator{}; }
  T& operator[](std::size_t i) { return edit()[i]; }
  T& front() { return edit().front(); }
  T& back() { return edit().back(); }

  // The items to change, this list's alone from here on.
  std::vector<T>& edit() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() != 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    } else {
      // The other holders are gone; what they read happened before their
      // release of the items, which this acquire orders before the change.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *items_;
  }
  void push_back(T item) { edit().push_back(std::move(item)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  void reserve(std::size_t n) { edit().reserve(n); }
  // `pos` comes from the non-const `begin`/`end`, which made the items this
  // list's own: erasing changes no other holder's list.
  iterator erase(iterator pos) { return edit().erase(pos); }
  void clear() { items_ = nullptr; }

  // Whether both share the same items (then they are equal without a look).
  bool shares_with(const SharedList& other) const { return items_ == other.items_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.shares_with(b) || a.items() == b.items();
  }
  friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

 private:
  static const std::vector<T>& no_items() {
    static const std::vector<T> none;
    return none;
  }
  std::shared_ptr<std::vector<T>> items_;
};

}  // namespace vd::wave_core
