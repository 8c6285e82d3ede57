#include "base/json.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace qelt::json {
namespace {

// Builds the value tree while refusing repeated keys and excessive depth.
class StrictBuilder {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  Value root;
  std::string error;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(std::int64_t n) { return put(Value(n)); }
  bool number_unsigned(std::uint64_t n) { return put(Value(n)); }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!open(Value::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) {
      std::string what = ex.what();
      // Keep the library's reason, drop its "[json.exception...]" prefix.
      auto p = what.find("] ");
      if (p != std::string::npos) what = what.substr(p + 2);
      error = fmt::format("{} (at byte {})", what, pos);
    }
    return false;
  }

 private:
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // Places a value into the current container (or as the root) and returns its address.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    auto [it, _] = top.emplace(std::move(pending_key_), std::move(v));
    return &it.value();
  }

  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::size_t max_depth_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
};

std::expected<std::string, std::string> dump(const Value& v, int indent) {
  try {
    return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    auto p = what.find("] ");
    if (p != std::string::npos) what = what.substr(p + 2);
    return std::unexpected(what);
  }
}

[[noreturn]] void refuse(std::string_view field, std::string_view expected, const Value& got) {
  throw ReadError(fmt::format("invalid type for `{}`: {}, expected {}", field, got.type_name(), expected));
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, std::size_t max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::unexpected(std::string("text begins with a byte-order mark"));
  StrictBuilder b(max_depth);
  bool ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) return std::unexpected(b.error.empty() ? std::string("malformed JSON") : b.error);
  return std::move(b.root);
}

std::expected<std::string, std::string> write_compact(const Value& v) { return dump(v, -1); }
std::expected<std::string, std::string> write_pretty(const Value& v) { return dump(v, 2); }

std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  return Value(d).dump();
}

Record::Record(const Value& v, std::string_view what, std::initializer_list<std::string_view> fields)
    : v_(v), what_(what), fields_(fields) {
  if (v.is_object()) return;
  if (v.is_array()) {
    if (v.size() > fields_.size())
      throw ReadError(fmt::format("invalid length {}, expected {} with {} elements", v.size(), what_, fields_.size()));
    return;
  }
  throw ReadError(fmt::format("invalid type: {}, expected {}", v.type_name(), what_));
}

const Value* Record::get(std::string_view field) const {
  if (v_.is_object()) {
    auto it = v_.find(field);
    return it == v_.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return i < v_.size() ? &v_[i] : nullptr;
  }
  return nullptr;
}

const Value& Record::require(std::string_view field) const {
  const Value* f = get(field);
  if (!f) throw ReadError(fmt::format("missing field `{}` in {}", field, what_));
  return *f;
}

std::uint64_t read_u64(const Value& v, std::string_view field) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  refuse(field, "u64", v);
}

std::uint32_t read_u32(const Value& v, std::string_view field) {
  std::uint64_t n = read_u64(v, field);
  if (n > std::numeric_limits<std::uint32_t>::max())
    throw ReadError(fmt::format("invalid value for `{}`: {}, expected u32", field, n));
  return static_cast<std::uint32_t>(n);
}

std::int64_t read_i64(const Value& v, std::string_view field) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    throw ReadError(fmt::format("invalid value for `{}`: {}, expected i64", field, n));
  }
  refuse(field, "i64", v);
}

double read_f64(const Value& v, std::string_view field) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  refuse(field, "f64", v);
}

std::string read_string(const Value& v, std::string_view field) {
  if (v.is_string()) return v.get<std::string>();
  refuse(field, "a string", v);
}

bool read_bool(const Value& v, std::string_view field) {
  if (v.is_boolean()) return v.get<bool>();
  refuse(field, "a boolean", v);
}

const Value& read_array(const Value& v, std::string_view field) {
  if (v.is_array()) return v;
  refuse(field, "a sequence", v);
}

std::vector<std::string> read_string_array(const Value& v, std::string_view field) {
  std::vector<std::string> out;
  for (const Value& e : read_array(v, field)) out.push_back(read_string(e, field));
  return out;
}

std::size_t read_unit_variant(const Value& v, std::string_view enum_name, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = v.get_ptr<const std::string*>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = &v.begin().key();
  } else {
    throw ReadError(fmt::format("invalid type: {}, expected enum {}", v.type_name(), enum_name));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (*name == names[i]) return i;
  throw ReadError(fmt::format("unknown variant `{}` of enum {}", *name, enum_name));
}

std::uint64_t field_u64(const Record& r, std::string_view field, std::uint64_t dflt) {
  const Value* v = r.get(field);
  return v ? read_u64(*v, field) : dflt;
}
std::uint32_t field_u32(const Record& r, std::string_view field, std::uint32_t dflt) {
  const Value* v = r.get(field);
  return v ? read_u32(*v, field) : dflt;
}
double field_f64(const Record& r, std::string_view field, double dflt) {
  const Value* v = r.get(field);
  return v ? read_f64(*v, field) : dflt;
}
std::string field_string(const Record& r, std::string_view field, std::string dflt) {
  const Value* v = r.get(field);
  return v ? read_string(*v, field) : std::move(dflt);
}
bool field_bool(const Record& r, std::string_view field, bool dflt) {
  const Value* v = r.get(field);
  return v ? read_bool(*v, field) : dflt;
}

}  // namespace qelt::json
