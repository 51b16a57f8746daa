// Observed state of the view kit. `State<T>` is per-view state kept by a view's identity (see
// Scope::state); `Observable` is a model object whose changes schedule a rebuild of the views that
// observe it. Observation is held by scoped connections that end with their owner.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::ui {

// A connection to a signal; disconnects when destroyed. Move-only.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  ~Connection() { reset(); }
  Connection(Connection&& o) noexcept : disconnect_(std::move(o.disconnect_)) { o.disconnect_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      reset();
      disconnect_ = std::move(o.disconnect_);
      o.disconnect_ = nullptr;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  void reset() {
    if (disconnect_) std::exchange(disconnect_, nullptr)();
  }

 private:
  std::function<void()> disconnect_;
};

// A model object views observe. Call changed() (on the main thread) after a field's value really
// changed; every observer hears it.
class Observable {
 public:
  Observable();
  virtual ~Observable();
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  Connection observe(std::function<void()> listener);
  void changed();

 private:
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

namespace detail {
struct CellBase;
// Where a state cell reports its changes: the runtime that owns it.
struct StateSink {
  virtual ~StateSink() = default;
  virtual void state_changed(CellBase& cell) = 0;
};
// Records which views read a cell while they are built, so that a change rebuilds only those.
struct ReadTracker {
  virtual ~ReadTracker() = default;
  virtual void read(CellBase& cell) = 0;
};
// The tracker of the build running on this thread, if any.
ReadTracker*& current_read_tracker();

struct CellBase {
  virtual ~CellBase() = default;
  std::weak_ptr<StateSink> sink;
  // The views (by identity) whose last build read this cell; the runtime clears it on each change.
  std::vector<std::uint64_t> readers;
  void note_read() {
    if (ReadTracker* t = current_read_tracker()) t->read(*this);
  }
  void notify() {
    if (auto s = sink.lock()) s->state_changed(*this);
  }
};
template <class T>
struct Cell : CellBase {
  T value;
  explicit Cell(T v) : value(std::move(v)) {}
};
template <class T>
concept EqualityComparable = requires(const T& a, const T& b) {
  { a == b } -> std::convertible_to<bool>;
};
}  // namespace detail

// A handle to one piece of per-view state. Copies refer to the same value; it lives as long as the view's
// identity and is reset when that identity changes. Setting it schedules a rebuild.
template <class T>
class State {
 public:
  State() : cell_(std::make_shared<detail::Cell<T>>(T{})) {}
  explicit State(std::shared_ptr<detail::Cell<T>> cell) : cell_(std::move(cell)) {}
  // A free-standing value (not kept by any view): for tests and bindings made by hand.
  static State detached(T v) { return State(std::make_shared<detail::Cell<T>>(std::move(v))); }

  // Reading the value while a view is built makes that view depend on it.
  const T& get() const {
    cell_->note_read();
    return cell_->value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  void set(T v) const {
    if constexpr (detail::EqualityComparable<T>) {
      if (cell_->value == v) return;
    }
    cell_->value = std::move(v);
    cell_->notify();
  }
  // Changes the value in place, then reports the change.
  void update(const std::function<void(T&)>& f) const {
    f(cell_->value);
    cell_->notify();
  }
  // A handle that does not keep the value alive, for work that may outlive the view (State(cell.lock())).
  std::weak_ptr<detail::Cell<T>> weak() const { return cell_; }
  bool same_as(const State& o) const { return cell_ == o.cell_; }
  bool same_as(const detail::CellBase& cell) const { return cell_.get() == &cell; }

 private:
  std::shared_ptr<detail::Cell<T>> cell_;
};

}  // namespace qv::ui
