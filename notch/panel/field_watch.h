// Turns the changes of a few fields of a shared object into changes that views observe, so a view
// rebuilds only when a field it reads changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "change_signal.h"
#include "qv/ui/state.h"

namespace qv::notch {

template <class Field>
class FieldWatch : public ui::Observable {
 public:
  FieldWatch(ChangeSignal<Field>& signal, std::vector<Field> fields)
      : signal_(signal), fields_(std::move(fields)) {
    slot_ = signal_.connect([this](Field f) {
      if (std::find(fields_.begin(), fields_.end(), f) != fields_.end()) changed();
    });
  }
  ~FieldWatch() override { signal_.disconnect(slot_); }
  FieldWatch(const FieldWatch&) = delete;
  FieldWatch& operator=(const FieldWatch&) = delete;

 private:
  ChangeSignal<Field>& signal_;
  std::vector<Field> fields_;
  std::uint64_t slot_ = 0;
};

}  // namespace qv::notch
