// Small readers of JSON members shared by the model client's files: a member of an object,
// and a member that is a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qelt::claude::detail {

inline const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

}  // namespace qelt::claude::detail
