// Lets a view built as a component observe a few fields of a shared object for as long as the view
// exists, without an owner outside the view holding the watch.
#pragma once

#include <memory>
#include <vector>

#include "field_watch.h"
#include "qv/ui/view.h"

namespace qv::notch {

// Rebuilds the component whose body calls this whenever one of `fields` of `signal` changes. Call it in the
// same order at every build (it takes one of the component's state slots).
template <class Field>
void observe_fields(ui::Scope& scope, ChangeSignal<Field>& signal, std::vector<Field> fields) {
  struct Holder {
    std::unique_ptr<FieldWatch<Field>> watch;
  };
  const std::shared_ptr<Holder>& holder = *scope.state<std::shared_ptr<Holder>>(std::make_shared<Holder>());
  if (!holder->watch) holder->watch = std::make_unique<FieldWatch<Field>>(signal, std::move(fields));
  scope.observe(*holder->watch);
}

}  // namespace qv::notch
