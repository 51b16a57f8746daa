/*
 * Keeps an observable's listeners in a map keyed by rising ids, so they are called in the order
 * they were registered, and gives each thread its own read tracker slot, null at first.
 */
#include "qv/ui/state.h"

#include <map>
#include <vector>

namespace qv::ui {

namespace detail {
ReadTracker*& current_read_tracker() {
  thread_local ReadTracker* tracker = nullptr;
  return tracker;
}
}  // namespace detail

struct Observable::Listeners {
  std::map<int, std::function<void()>> map;
  int next = 1;
};

Observable::Observable() : listeners_(std::make_shared<Listeners>()) {}
Observable::~Observable() = default;

Connection Observable::observe(std::function<void()> listener) {
  const int id = listeners_->next++;
  listeners_->map.emplace(id, std::move(listener));
  // The connection may outlive the model: it then has nothing left to remove.
  return Connection([weak = std::weak_ptr<Listeners>(listeners_), id] {
    if (auto l = weak.lock()) l->map.erase(id);
  });
}

void Observable::changed() {
  // The calls run on copies, so a listener may add or remove listeners meanwhile; one removed
  // during the round is still called in it.
  std::vector<std::function<void()>> calls;
  for (const auto& [id, f] : listeners_->map) calls.push_back(f);
  for (auto& f : calls) f();
}

}  // namespace qv::ui
