/*
 * Turns JSON text into ordered values, writes values back as compact or indented text, and reads
 * typed fields out of parsed records. Parsing feeds the library's event parser into StrictBuilder.
 * The builder keeps a stack with one frame per open container and refuses repeated keys and excess
 * depth while the tree is still being built. All writers share write_value, which walks the tree
 * and hands numbers and strings to this file's own float, integer and string formatters. The
 * readers throw ReadError; Record holds a reference to its value, so that value must outlive the
 * Record.
 */
#include "base/json.h"
#include "base/json_stream.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"

namespace qelt::json {
namespace {

// Builds the value tree while refusing repeated keys and excessive depth. An object's members
// are gathered in a plain vector (whose growth moves them) and moved into the object, sized
// once, when it closes; the object type itself would copy every member each time it grows.
class StrictBuilder {
 public:
  // open refuses a container when max_depth containers are already open, so with max_depth 2 the
  // text "[[[" fails at its third bracket.
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  // Meaningful only after sax_parse returned true; parse moves it out.
  Value root;
  // Keeps the first reason for a failure; parse uses a generic text when this stays empty.
  std::string error;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(std::int64_t n) { return put(Value(n)); }
  bool number_unsigned(std::uint64_t n) { return put(Value(n)); }
  // The number's source text is ignored; only the parsed double is kept.
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(Value::binary_t&) { return fail("binary values are not JSON"); }

  // The size hint is ignored; members gather in the frame until end_object.
  bool start_object(std::size_t) { return open(Value::object(), true); }
  bool key(std::string& k) {
    // The library calls key only inside an open object, so the top frame is that object.
    Frame& f = stack_.back();
    // A small object is scanned; a large one keeps a set of its keys.
    constexpr std::size_t SCAN = 16;
    // With fewer than 16 members the key is checked by a linear scan. At the 17th key (16 members
    // present) a set is filled with the existing keys, and every later key is checked and added by
    // one insert.
    bool repeated = false;
    if (f.members.size() < SCAN) {
      for (const auto& m : f.members)
        if (m.first == k) {
          repeated = true;
          break;
        }
    } else {
      if (!f.keys) {
        f.keys = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& m : f.members) f.keys->insert(m.first);
      }
      repeated = !f.keys->insert(k).second;
    }
    if (repeated) return fail(fmt::format("duplicate field `{}`", k));
    // Held until the value's callback, where place pairs it with that value.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    Frame& f = stack_.back();
    // The object placed in its parent is still empty; its members come only from the frame.
    auto& object = f.value->get_ref<Value::object_t&>();
    object.reserve(f.members.size());
    // Members move over in arrival order, which keeps the insertion order; the frame and its key
    // set are dropped by the pop.
    for (auto& m : f.members) object.emplace_back(std::move(m.first), std::move(m.second));
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array(), false); }
  // Array elements were pushed straight into the array, so closing it only drops the frame.
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  // pos is the byte offset the library reports; only the first error is recorded.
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
  // One frame per open container. value stays valid while the frame is open, because its parent
  // receives nothing new until this container closes.
  struct Frame {
    Value* value = nullptr;
    bool object = false;
    std::vector<std::pair<std::string, Value>> members;  // an open object's members so far
    // Created only when the object reaches 16 members.
    std::unique_ptr<std::unordered_set<std::string>> keys;
  };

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
    Frame& top = stack_.back();
    // Array elements go straight into the array; the address of the new element is what open
    // records for a nested container.
    if (!top.object) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    // Consumes the pending key; the returned address stays valid until the next member is added,
    // which happens only after any nested container closes.
    top.members.emplace_back(std::move(pending_key_), std::move(v));
    return &top.members.back().second;
  }

  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container, bool object) {
    // Checked before placing, so a refused container never enters the tree.
    if (stack_.size() >= max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    Value* at = place(std::move(container));
    stack_.push_back(Frame{at, object, {}, nullptr});
    return true;
  }

  std::size_t max_depth_;
  std::vector<Frame> stack_;
  std::string pending_key_;
};

// The shortest digits that read back to d (d finite and positive) laid out as the library lays
// out its own: plain up to 15 integer digits (whole numbers with ".0"), "0.000ddd" down to four
// leading zeros, else d.ddde+XX. The library's own digits are not always the shortest.
void append_float(std::string& out, double d) {
  // Non-finite values can't appear in JSON, hence null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The sign bit is tested rather than d < 0, so -0.0 is written as "-0.0".
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to d, e.g. 1234.5
  // gives "1.2345e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e_at = sci.find('e');
  std::string digits;
  // Drops the point: "1.2345e+03" gives digits "12345", k = 5.
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  // The '+' is skipped because from_chars doesn't accept it for integers; here exp10 = 3, so n =
  // 4.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;  // position of the decimal point after the first digit
  constexpr int min_exp = -4, max_exp = std::numeric_limits<double>::digits10;
  // A whole number such as 1500.0 ("1.5e+03", k = 2, n = 4) becomes "15" + "00" + ".0".
  if (k <= n && n <= max_exp) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= max_exp) {
    out += std::string_view(digits).substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += std::string_view(digits).substr(static_cast<std::size_t>(n));
  } else if (min_exp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += std::string_view(digits).substr(1);
    }
    int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    e = e < 0 ? -e : e;
    out += e < 10 ? fmt::format("0{}", e) : fmt::format("{}", e);
  }
}

bool append_string(std::string& out, std::string_view s) {
  // Invalid UTF-8 is refused before anything is appended.
  if (!text::is_valid_utf8(s)) return false;
  out += '"';
  // Runs of characters that need no escape are appended at once; eight bytes at a time are
  // passed over while none of them needs one.
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  // Nonzero exactly when at least one byte of w is zero.
  auto has_zero = [](std::uint64_t w) { return (w - ONES) & ~w & HIGH; };
  auto needs_escape = [&](std::uint64_t w) {
    // The first term flags any byte below 0x20; the XORs turn a '"' or '\\' byte into zero so that
    // has_zero finds it.
    return ((w - ONES * 0x20) & ~w & HIGH) | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'));
  };
  std::size_t run = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A flagged word falls back to byte-by-byte checks from i; the skip resumes on the next byte
    // that needs no escape.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    if (i >= n) break;
    const char ch = s[i];
    const auto u = static_cast<unsigned char>(ch);
    // Bytes of 0x80 and above (parts of UTF-8 characters) pass through unescaped.
    if (u >= 0x20 && ch != '"' && ch != '\\') continue;
    // run marks the start of the stretch not yet copied; it is flushed before each escape.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', HEX[u >> 4], HEX[u & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

template <typename N>
void append_integer(std::string& out, N n) {
  // Wide enough for the 20 digits of the largest uint64 or a minus sign and 19 digits of an int64.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Writes v in the library's layout: compact when indent < 0, else one member or element a line.
bool write_value(std::string& out, const Value& v, int indent, int level) {
  // Each level indents by indent spaces, so pretty output at level 3 has 6.
  auto newline = [&](int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null: out += "null"; return true;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Value::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); return true;
    case Value::value_t::number_unsigned: append_integer(out, v.get<std::uint64_t>()); return true;
    case Value::value_t::number_float: append_float(out, v.get<double>()); return true;
    case Value::value_t::string: return append_string(out, v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::object: {
      const bool obj = v.is_object();
      // Empty containers stay on one line even in pretty form.
      if (v.empty()) {
        out += obj ? "{}" : "[]";
        return true;
      }
      out += obj ? '{' : '[';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(level + 1);
        if (obj) {
          // Keys go through the same string writer, so an invalid UTF-8 key also fails the write.
          if (!append_string(out, it.key())) return false;
          out += indent >= 0 ? ": " : ":";
        }
        if (!write_value(out, it.value(), indent, level + 1)) return false;
      }
      // The closing bracket lines up with the parent level.
      if (indent >= 0) newline(level);
      out += obj ? '}' : ']';
      return true;
    }
    default: return false;  // binary and discarded values are not JSON
  }
}

// Every failure of write_value is reported as the NOT_UTF8 text, and the partial output is
// dropped.
std::expected<std::string, std::string> dump(const Value& v, int indent) {
  std::string out;
  if (!write_value(out, v, indent, 0)) return std::unexpected(std::string(NOT_UTF8));
  return out;
}

// For example: "invalid type for `n`: string, expected u64", using the library's type name.
[[noreturn]] void refuse(std::string_view field, std::string_view expected, const Value& got) {
  throw ReadError(fmt::format("invalid type for `{}`: {}, expected {}", field, got.type_name(), expected));
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, std::size_t max_depth) {
  // A leading byte-order mark is refused before the parser sees the text.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::unexpected(std::string("text begins with a byte-order mark"));
  StrictBuilder b(max_depth);
  // strict = true refuses anything but white space after the value; the last argument leaves
  // comments unaccepted.
  bool ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
  // A builder's reason wins; a failure that left no reason gets the generic text.
  if (!ok) return std::unexpected(b.error.empty() ? std::string("malformed JSON") : b.error);
  return std::move(b.root);
}

std::expected<std::string, std::string> write_compact(const Value& v) { return dump(v, -1); }

// Unlike write_compact, a failure leaves whatever had been written already in out.
bool append_compact(std::string& out, const Value& v) { return write_value(out, v, -1, 0); }

// A size estimate for reserving space, not an exact length. Escapes are not counted, arrays add
// one byte per element for commas, members add 4 for the quotes, colon and comma, and scalars
// count 24. For ["ab",1] that is 2 + 2 + 4 + 24 = 32.
std::size_t compact_size_hint(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case Value::value_t::array: {
      std::size_t n = 2 + v.size();
      for (const auto& e : v) n += compact_size_hint(e);
      return n;
    }
    case Value::value_t::object: {
      std::size_t n = 2;
      for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + compact_size_hint(it.value());
      return n;
    }
    default: return 24;
  }
}

bool append_compact_string(std::string& out, std::string_view s) { return append_string(out, s); }
std::expected<std::string, std::string> write_pretty(const Value& v) { return dump(v, 2); }

std::string format_float(double d) {
  std::string out;
  append_float(out, d);
  return out;
}

Record::Record(const Value& v, std::string_view what, std::initializer_list<std::string_view> fields)
    : v_(v), what_(what), fields_(fields) {
  // An array may be shorter than fields (missing tail fields are absent) but not longer: three
  // fields and four elements fail.
  if (v.is_object()) return;
  if (v.is_array()) {
    if (v.size() > fields_.size())
      throw ReadError(fmt::format("invalid length {}, expected {} with {} elements", v.size(), what_, fields_.size()));
    return;
  }
  throw ReadError(fmt::format("invalid type: {}, expected {}", v.type_name(), what_));
}

const Value* Record::get(std::string_view field) const {
  // As an object, the lookup is by key alone, so fields_ plays no part and unknown keys are
  // ignored.
  if (v_.is_object()) {
    auto it = v_.find(field);
    return it == v_.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // A field past the array's end is absent; a name not in fields_ is absent for arrays as well.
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
  // Values made in code may hold a non-negative number as signed; the parser would have made it
  // unsigned.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  refuse(field, "u64", v);
}

std::uint32_t read_u32(const Value& v, std::string_view field) {
  std::uint64_t n = read_u64(v, field);
  // Checked after the u64 read, so 4294967296 is refused with a value error rather than a type
  // error.
  if (n > std::numeric_limits<std::uint32_t>::max())
    throw ReadError(fmt::format("invalid value for `{}`: {}, expected u32", field, n));
  return static_cast<std::uint32_t>(n);
}

std::int64_t read_i64(const Value& v, std::string_view field) {
  // is_number_integer is also true for unsigned values, hence the exclusion.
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
  // Large integers may round: 2^64 - 1 becomes 2^64 as a double.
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

// With names {"A", "B"}, both "B" and {"B": null} give 1; {"B": 1} is refused as a type error.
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
  // Only absence gives the default; a present null or a value of the wrong kind still throws.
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

const Value* member(const Value& v, std::string_view key) {
  // Any non-object counts as having no members.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::string text_or_empty(const Value& v, std::string_view key) { return text_member(v, key).value_or(std::string()); }

// A float such as 3.0 or a negative integer gives none.
std::optional<std::uint64_t> count_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace qelt::json
