// Widget memory: one typed record per identifier, kept for the window's whole life. Widgets file
// what must outlive a frame here (a text field's caret, a popup's highlighted row, ...).
#pragma once

#include <any>
#include <cstddef>
#include <unordered_map>

#include "toolkit/id/id.h"

namespace qelt::ui {

class WidgetMemory {
 public:
  // The record of `id` as a T. A missing slot is created holding T{}; a slot that holds a record
  // of another type has it dropped and replaced by T{}. The reference stays valid until the next
  // call that changes the map.
  template <typename T>
  T& get(Id id) {
    std::any& slot = slots_[id];
    if (T* record = std::any_cast<T>(&slot)) return *record;
    return slot.emplace<T>();
  }

  std::size_t size() const { return slots_.size(); }

 private:
  std::unordered_map<Id, std::any> slots_;  // node-based: references survive rehashing
};

}  // namespace qelt::ui
