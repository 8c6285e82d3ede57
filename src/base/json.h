// Strict JSON: the reader every store and every network answer goes through, the record
// helpers that accept a record as an object or as an array in field order, and the exact
// compact and pretty writers of the program's files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelt::json {

// Objects keep their keys in insertion order.
using Value = nlohmann::ordered_json;

// Nesting deeper than this is refused: enough for any file of ours, and a bound for text that
// comes from the network or the model.
inline constexpr std::size_t DEFAULT_MAX_DEPTH = 256;

// Parses one JSON value. Refuses a UTF-8 byte-order mark, invalid UTF-8, a repeated key in any
// object, nesting deeper than max_depth and anything but white space after the value.
// Integers stay integers (unsigned when non-negative), fractions and exponents are floats.
// The error is a short reason.
std::expected<Value, std::string> parse(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// Compact form: no spaces, no line breaks; floats as the shortest text that reads back the same,
// whole floats with ".0", non-finite floats as null; strings keep non-ASCII characters as they
// are and escape only '"', '\\' and control characters. Fails only on a string that is not
// valid UTF-8.
std::expected<std::string, std::string> write_compact(const Value& v);

// Pretty form: as compact, but each member and element on its own line, two spaces of indent
// per level, ": " between key and value, empty arrays and objects as "[]" and "{}", no final
// line break.
std::expected<std::string, std::string> write_pretty(const Value& v);

// Thrown by the record readers below; caught by decode(), never outside this layer's callers'
// decode calls.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs a record reader over parsed text and turns a ReadError into an error value.
template <class T>
std::expected<T, std::string> decode(std::string_view text, const std::function<T(const Value&)>& read,
                                     std::size_t max_depth = DEFAULT_MAX_DEPTH) {
  auto v = parse(text, max_depth);
  if (!v) return std::unexpected(v.error());
  try {
    return read(*v);
  } catch (const ReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// A record given either as an object (keys in any order, unknown keys skipped) or as an array
// of its field values in declared order (missing tail elements absent, extra elements refused).
// `what` names the record in errors, such as "struct Thread".
class Record {
 public:
  Record(const Value& v, std::string_view what, std::initializer_list<std::string_view> fields);

  // The value of a field, or nullptr when it is absent.
  const Value* get(std::string_view field) const;
  // The value of a field; a missing field refuses the record.
  const Value& require(std::string_view field) const;

  std::string_view what() const { return what_; }

 private:
  const Value& v_;
  std::string what_;
  std::vector<std::string_view> fields_;
};

// Typed reads of one value; `field` names it in the error. Unsigned reads take only
// non-negative integers within range; float reads take any number; text reads only strings;
// bool reads only true and false. null is never accepted.
std::uint64_t read_u64(const Value& v, std::string_view field);
std::uint32_t read_u32(const Value& v, std::string_view field);
std::int64_t read_i64(const Value& v, std::string_view field);
double read_f64(const Value& v, std::string_view field);
std::string read_string(const Value& v, std::string_view field);
bool read_bool(const Value& v, std::string_view field);
const Value& read_array(const Value& v, std::string_view field);
std::vector<std::string> read_string_array(const Value& v, std::string_view field);

// A unit enum written as its name, or as an object {"Name": null}. Returns the index of the name.
std::size_t read_unit_variant(const Value& v, std::string_view enum_name,
                              std::span<const std::string_view> names);

// Field reads with a default when the record lacks the field.
std::uint64_t field_u64(const Record& r, std::string_view field, std::uint64_t dflt = 0);
std::uint32_t field_u32(const Record& r, std::string_view field, std::uint32_t dflt = 0);
double field_f64(const Record& r, std::string_view field, double dflt = 0.0);
std::string field_string(const Record& r, std::string_view field, std::string dflt = {});
bool field_bool(const Record& r, std::string_view field, bool dflt = false);

// Lenient member reads, for input that comes from outside (the model, a service's answer): a
// member of another kind counts as absent, and so does every member of a value that is not an
// object.

// The member, or nullptr.
const Value* member(const Value& v, std::string_view key);
// A text member, or none.
std::optional<std::string> text_member(const Value& v, std::string_view key);
// A text member, or the empty text.
std::string text_or_empty(const Value& v, std::string_view key);
// A count member (an integer, 0 or more, within 64 bits; not a float), or none.
std::optional<std::uint64_t> count_member(const Value& v, std::string_view key);

// A float as the writers write it: shortest round-trip text, ".0" on whole numbers, null when
// not finite.
std::string format_float(double d);

}  // namespace qelt::json
