// A list of callbacks that an observed object calls when one of its fields really changed. Used on one
// thread (the main thread); a callback may connect or disconnect others while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace qv::notch {

template <class... Args>
class ChangeSignal {
 public:
  using Slot = std::function<void(Args...)>;

  std::uint64_t connect(Slot slot) {
    std::uint64_t id = next_id_++;
    slots_.emplace(id, std::move(slot));
    return id;
  }
  void disconnect(std::uint64_t id) { slots_.erase(id); }

  void emit(Args... args) const {
    // Snapshot the ids so a slot disconnected by an earlier one is not called.
    std::vector<std::uint64_t> ids;
    ids.reserve(slots_.size());
    for (const auto& [id, slot] : slots_) ids.push_back(id);
    for (std::uint64_t id : ids) {
      auto it = slots_.find(id);
      if (it == slots_.end()) continue;
      Slot slot = it->second;  // a copy: the slot may disconnect itself
      slot(args...);
    }
  }

 private:
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Slot> slots_;
};

}  // namespace qv::notch
