// JSON shapes the server's replies are checked against, beside the typed getters of qv/json.h.
#pragma once

#include <nlohmann/json.hpp>

#include "qv/json.h"

namespace qv::notch {

// True for an array whose every element is an object (an empty array included): one stray element makes
// the whole array malformed.
inline bool is_array_of_objects(const nlohmann::json& j) {
  if (!j.is_array()) return false;
  for (const nlohmann::json& e : j) {
    if (!e.is_object()) return false;
  }
  return true;
}

}  // namespace qv::notch
