// Values kept by a key, bounded by their number and by the bytes each one stands for (the text a shaped
// layout holds). Reaching a bound forgets the least recently used values first, so what a frame still uses
// stays while older texts go.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace qv::ui::detail {

template <class Key, class T, class Hash = std::hash<Key>>
class KeptByKey {
 public:
  KeptByKey(std::size_t max_entries, std::size_t max_bytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // The value kept for `key`, now the most recently used; null when none is kept.
  const T* find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }
  // Keeps `value` as the most recently used, then forgets the least recently used until both bounds hold. A
  // value larger than the byte bound on its own is still kept, alone.
  void add(const Key& key, T value, std::size_t bytes) {
    if (auto it = index_.find(key); it != index_.end()) {
      bytes_ -= it->second->bytes;
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
    while (order_.size() > 1 && (order_.size() > max_entries_ || bytes_ > max_bytes_)) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }
  void clear() {
    index_.clear();
    order_.clear();
    bytes_ = 0;
  }
  std::size_t size() const { return order_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    Key key;
    T value;
    std::size_t bytes;
  };
  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
  std::size_t bytes_ = 0;
};

}  // namespace qv::ui::detail
