// Values kept by a string key, bounded by their number and by the bytes of their keys: where the key holds
// what the value was made from (a text and its style), the keys' bytes follow the memory the values take.
// Reaching a bound forgets everything, which costs one rebuild of what is still in use.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace qv::ui::detail {

template <class T>
class KeptByKey {
 public:
  KeptByKey(std::size_t max_entries, std::size_t max_key_bytes)
      : max_entries_(max_entries), max_key_bytes_(max_key_bytes) {}

  const T* find(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  // A key larger than the byte bound on its own is still kept, alone.
  void add(std::string key, T value) {
    if (map_.size() >= max_entries_ || key_bytes_ + key.size() > max_key_bytes_) {
      map_.clear();
      key_bytes_ = 0;
    }
    const std::size_t bytes = key.size();
    if (map_.insert_or_assign(std::move(key), std::move(value)).second) key_bytes_ += bytes;
  }
  std::size_t size() const { return map_.size(); }
  std::size_t key_bytes() const { return key_bytes_; }

 private:
  std::size_t max_entries_;
  std::size_t max_key_bytes_;
  std::unordered_map<std::string, T> map_;
  std::size_t key_bytes_ = 0;
};

}  // namespace qv::ui::detail
