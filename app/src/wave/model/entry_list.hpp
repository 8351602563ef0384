// A list of a frame's records whose entries frames share. While playback
// moves on, most records of a frame (candidates, pivots, legs) come out as
// they were a step before: each entry is a shared, read-only record, a record
// taken from an earlier frame costs a pointer, and a writer copies only the
// entry it changes. Reading it looks like reading a const vector; `edit` is
// the one way to change an entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace vd::wave_types {

template <class T>
class EntryList {
 public:
  // Every entry is made here as a mutable record (push_back, edit), so that the
  // only holder of one may change it in place.
  using Entry = std::shared_ptr<const T>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    explicit const_iterator(typename std::vector<Entry>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++at_; return old; }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { auto old = *this; --at_; return old; }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    typename std::vector<Entry>::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = T;
  using size_type = std::size_t;

  EntryList() = default;
  EntryList(std::vector<T> records) {  // NOLINT: a list is made from its values
    entries_.reserve(records.size());
    for (auto& r : records) push_back(std::move(r));
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const T& operator[](std::size_t i) const { return *entries_[i]; }
  const T& front() const { return *entries_.front(); }
  const T& back() const { return *entries_.back(); }
  const_iterator begin() const noexcept { return const_iterator(entries_.begin()); }
  const_iterator end() const noexcept { return const_iterator(entries_.end()); }

  void reserve(std::size_t n) { entries_.reserve(n); }
  void push_back(T record) { entries_.push_back(std::make_shared<T>(std::move(record))); }
  // Shares an entry of another list of this kind.
  void share(const Entry& entry) { entries_.push_back(entry); }

  const Entry& entry(std::size_t i) const { return entries_[i]; }
  // The entries themselves, for reordering, cutting and sharing.
  std::vector<Entry>& entries() noexcept { return entries_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // The record at i, made this list's own first when another holds it too.
  T& edit(std::size_t i) {
    if (entries_[i].use_count() != 1) {
      entries_[i] = std::make_shared<T>(*entries_[i]);
    } else {
      // The last other holder may have let go on another thread just now:
      // what it read happens before what is written here.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return const_cast<T&>(*entries_[i]);
  }

  // Where `record` lies in this list, when it is one of its entries.
  std::optional<std::size_t> position_of(const T* record) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].get() == record) return i;
    }
    return std::nullopt;
  }

  std::vector<T> values() const { return {begin(), end()}; }

  // Whether both hold the very same entries (then they are equal without a look).
  bool shares_with(const EntryList& other) const { return entries_ == other.entries_; }

  friend bool operator==(const EntryList& a, const EntryList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a.entries_[i] != b.entries_[i] && !(*a.entries_[i] == *b.entries_[i])) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vd::wave_types
