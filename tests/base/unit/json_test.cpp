/*
 * Tests for the strict JSON layer. parse refuses what a strict reader must refuse, bounds nesting
 * depth, and keeps number kinds and key order; its results are checked against the library's own
 * Value::parse. write_compact and write_pretty are compared with Value::dump, and they fail on
 * text that is not valid UTF-8. format_float must give the shortest text that reads back the same
 * value. Record and decode read a struct from an object or a positional array, and the member
 * helpers treat a value of the wrong kind as absent.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>

#include "base/json.h"

#include <fmt/format.h>

namespace qelt::json {
namespace {

TEST(JsonParse, RefusesWhatStrictReadingMustRefuse) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case must come back as an error with a non-empty message; 1e400 lies beyond the range of
  // a double, so it is refused rather than read as infinity.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"duplicate key", R"({"a":1,"a":2})"},
      {"duplicate key nested", R"({"x":{"a":1,"b":2,"a":3}})"},
      {"text after value", R"({"a":1} x)"},
      {"second value", "1 2"},
      {"invalid utf-8 in string", "\"\xC3\x28\""},
      {"overlong utf-8", "\"\xC0\xAF\""},
      {"empty", ""},
      {"only white space", "  \n"},
      {"trailing comma", "[1,]"},
      {"number overflow", "1e400"},
      {"bare word", "tru"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_FALSE(r.has_value()) << c.name;
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
}

// Objects of every size, nested in arrays and objects, read as the library's own parse reads
// them; a repeated key is refused wherever it falls.
TEST(JsonParse, ObjectsOfAnySizeMatchTheLibraryAndRefuseRepeats) {
  // Every size here is coprime to 7, so (i * 7) % n visits each index once. The keys are therefore
  // distinct but out of order: for n = 15 they run k0, k7, k14, k6, …
  for (int n : {1, 15, 16, 17, 40}) {
    std::string obj = "{";
    for (int i = 0; i < n; ++i)
      obj += fmt::format("{}\"k{}\":{{\"v\":[{},{{\"z\":\"s{}\",\"a\":null}}]}}", i ? "," : "", (i * 7) % n, i, i);
    obj += "}";
    // The same object appears three times: once as a member, and twice inside an array.
    std::string text = fmt::format(R"({{"first":{},"list":[{},{}],"last":true}})", obj, obj, obj);
    auto r = parse(text);
    ASSERT_TRUE(r) << n << " " << r.error();
    EXPECT_EQ(*r, Value::parse(text)) << n;
    EXPECT_EQ(r->dump(), Value::parse(text).dump()) << n;
    for (int at : {0, n / 2, n - 1}) {
      // The closing brace is dropped and the key of entry `at` is appended again. For n = 16 and
      // at = 8 that adds "k0"... no: (8 * 7) % 16 = 8, so "k8" appears twice in one object and
      // parse must refuse it.
      std::string repeated = obj.substr(0, obj.size() - 1) + fmt::format(",\"k{}\":1}}", (at * 7) % n);
      EXPECT_FALSE(parse(fmt::format(R"({{"x":[{}]}})", repeated))) << n << " " << at;
    }
  }
}

TEST(JsonParse, DepthIsBounded) {
  // 300 levels of nesting exceed the default limit, but they pass when the limit is raised to 400.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_FALSE(parse(deep).has_value());
  EXPECT_TRUE(parse(deep, 400).has_value());
  std::string ok(10, '[');
  ok += std::string(10, ']');
  // The limit counts nesting levels: ten nested arrays pass with a limit of 10 and fail with 9.
  EXPECT_TRUE(parse(ok, 10).has_value());
  EXPECT_FALSE(parse(ok, 9).has_value());
  // Very deep hostile input fails cleanly rather than exhausting the stack.
  std::string hostile(1'000'000, '[');
  EXPECT_FALSE(parse(hostile).has_value());
}

TEST(JsonParse, KeepsNumberKindsApartAndKeyOrder) {
  // White space before and after the value is accepted.
  auto v = parse(R"( {"z":1,"a":-2,"m":1.5,"e":1e2,"big":18446744073709551615} )");
  ASSERT_TRUE(v);
  // A non-negative integer is held as unsigned and a negative one as signed; 1e2 is held as a
  // float even though its value is whole.
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_FALSE((*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["m"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  // The largest uint64_t still reads exactly.
  EXPECT_EQ((*v)["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  std::vector<std::string> keys;
  // Iteration follows the order of the document, not the sorted order of the keys.
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "e", "big"}));
}

TEST(JsonWrite, CompactAndPrettyForms) {
  Value v = Value::object();
  v["s"] = "q\"b\\/\b\t\n\f\r\x01 é×—";
  v["n"] = 3u;
  // A whole double is written as "2.0" so it keeps its float kind.
  v["f"] = 2.0;
  v["e"] = Value::array();
  v["o"] = Value::object();
  v["a"] = {1, true, nullptr};
  EXPECT_EQ(*write_compact(v),
            R"({"s":"q\"b\\/\b\t\n\f\r\u0001 é×—","n":3,"f":2.0,"e":[],"o":{},"a":[1,true,null]})");
  EXPECT_EQ(*write_pretty(v),
            "{\n  \"s\": \"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001 é×—\",\n  \"n\": 3,\n  \"f\": 2.0,\n  \"e\": [],\n"
            "  \"o\": {},\n  \"a\": [\n    1,\n    true,\n    null\n  ]\n}");
  // A lone 0xFF byte is not valid UTF-8, so both writers return nothing rather than emit it,
  // whether it sits in a value or in a key.
  Value bad = Value("\xFF");
  EXPECT_FALSE(write_compact(bad).has_value());
  Value bad_key = Value::object();
  bad_key["\xFF"] = 1;
  EXPECT_FALSE(write_pretty(bad_key).has_value());

  // Nested records are laid out as the library lays them out.
  auto nested = parse(R"({"a":[{"b":[[],{}],"c":{"d":[1,-2,{"e":null}]}}],"f":{"g":"\u0000\u001f\u007f"},"h":[[[]]]})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*write_compact(*nested), nested->dump());
  // The pretty form uses the same two-space indent as dump(2).
  EXPECT_EQ(*write_pretty(*nested), nested->dump(2));
  EXPECT_EQ(*write_pretty(Value::array()), "[]");
  EXPECT_EQ(*write_pretty(Value("x")), "\"x\"");
}

// Plain runs are passed over a word at a time: a character needing an escape at any offset of
// a long run (after plain ASCII, or after multi-byte characters and DEL, which need none) is
// still escaped as the library escapes it.
TEST(JsonWrite, EscapesAtEveryOffsetOfALongRun) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x01", "\t", " ", "\x7f"};
  // The fillers are one-, two- and three-byte sequences plus DEL, so the special lands after runs
  // of each kind.
  const std::string fillers[] = {"a", "\xC3\xA9", "\x7f", "\xE2\x84\xAA"};
  for (const auto& filler : fillers) {
    for (const auto& special : specials) {
      // Fillers are added until the size reaches `at`, so a multi-byte filler rounds the offset
      // up. With a three-byte filler, at = 4 puts the special at byte 6.
      for (std::size_t at = 0; at < 20; ++at) {
        std::string s;
        while (s.size() < at) s += filler;
        s += special;
        // A second special follows nine fillers, so one string holds both an early escape and a
        // later one.
        for (int i = 0; i < 9; ++i) s += filler;
        s += special;
        SCOPED_TRACE(::testing::PrintToString(s));
        Value v = s;
        EXPECT_EQ(*write_compact(v), v.dump());
      }
    }
  }
}

TEST(JsonWrite, FloatForms) {
  struct Case {
    double d;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},   {1.5, "1.5"},     {0.0375, "0.0375"}, {5.0, "5.0"},     {3.0, "3.0"}, {0.1, "0.1"},
      {-2.25, "-2.25"}, {1e20, "1e+20"}, {1e-7, "1e-07"},   {123456789.0, "123456789.0"},
      {std::nan(""), "null"}, {INFINITY, "null"}, {-INFINITY, "null"},
      // Amounts whose shortest form the library's own digits miss.
      {0.006597, "0.006597"}, {0.012351, "0.012351"}, {72.2973430585429, "72.2973430585429"},
      {4.1752050594835e+78, "4.1752050594835e+78"}, {-0.0, "-0.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {1e15, "1e+15"}, {123456789012345.0, "123456789012345.0"}, {1.5e300, "1.5e+300"}, {2.5e-300, "2.5e-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.d), c.text) << c.d;
  // Random values: each reads back the same, is as short as the shortest form, and is laid out as
  // the library lays out the same digits.
  std::mt19937_64 rng(7);
  // Reduces a number's text to its significant digits by cutting the exponent, the sign, the point
  // and the leading and trailing zeros. For example, "-0.0375" becomes "375" and "1e-07" becomes
  // "1".
  auto significant = [](std::string_view t) {
    std::string m(t.substr(0, t.find('e')));
    std::erase(m, '-');
    std::erase(m, '.');
    m.erase(0, std::min(m.find_first_not_of('0'), m.size()));
    while (!m.empty() && m.back() == '0') m.pop_back();
    return m;
  };
  for (int i = 0; i < 200'000; ++i) {
    // Raw random bits cover every exponent. Odd iterations instead build amounts of up to eight
    // digits scaled by 1e6, such as 12345678 → 12.345678.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (i % 2) d = static_cast<double>(bits % 100'000'000) / 1e6;
    // NaN and infinities are skipped; the table above already shows they are written as null.
    if (!std::isfinite(d)) continue;
    std::string ours = format_float(d);
    auto back = parse(ours);
    ASSERT_TRUE(back) << ours;
    ASSERT_EQ(back->get<double>(), d) << ours;
    char buf[64];
    // to_chars without a precision gives the shortest digits that read back exactly, so equal
    // digit strings prove ours are as short as they can be.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    ASSERT_EQ(significant(ours), significant(std::string_view(buf, r.ptr))) << ours;
    std::string library = Value(d).dump();
    // The exact layout must match only when the library picked the same digits. Where its digits
    // differ, as in the cases listed in the table, only round-trip and shortness are required.
    if (significant(library) == significant(ours)) {
      ASSERT_EQ(ours, library);
    }
  }
  // The shortest text reads back the same value.
  for (double d : {0.1 + 0.2, 1.0 / 3.0, 2.5e-300, 1.7976931348623157e308}) {
    auto back = parse(format_float(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get<double>(), d);
  }
}

// Target struct for the Record tests; its fields are read in the order name, count, amount.
struct Pair {
  std::string name;
  std::uint64_t count = 0;
  double amount = 0;
};

Pair read_pair(const Value& v) {
  // The field list gives the order used when the input is an array: position 0 is name, 1 is count
  // and 2 is amount.
  Record r(v, "struct Pair", {"name", "count", "amount"});
  // The defaults "none", 7 and 0.5 fill any field that is absent, whether the object lacks the key
  // or the array is too short.
  return Pair{field_string(r, "name", "none"), field_u64(r, "count", 7), field_f64(r, "amount", 0.5)};
}

TEST(JsonRecord, ObjectOrArrayInFieldOrder) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    std::uint64_t count;
    double amount;
  };
  // Objects accept keys in any order and ignore unknown keys. Arrays are read by position and may
  // be short but not long. count must be a non-negative integer written without an exponent that
  // fits in 64 bits. null is not accepted for a text field, and a scalar at the top level is
  // refused.
  const Case cases[] = {
      {R"({"amount":2,"name":"a","count":3,"extra":[1,{"x":null}]})", true, "a", 3, 2.0},
      {R"(["a",3,1.25])", true, "a", 3, 1.25},
      {R"(["a"])", true, "a", 7, 0.5},
      {R"([])", true, "none", 7, 0.5},
      {R"({})", true, "none", 7, 0.5},
      {R"(["a",3,1.25,4])", false, "", 0, 0},
      {R"({"count":1.5})", false, "", 0, 0},
      {R"({"count":-1})", false, "", 0, 0},
      {R"({"count":1e2})", false, "", 0, 0},
      {R"({"count":18446744073709551616})", false, "", 0, 0},
      {R"({"name":null})", false, "", 0, 0},
      {R"({"name":5})", false, "", 0, 0},
      {R"({"amount":"1"})", false, "", 0, 0},
      {R"("text")", false, "", 0, 0},
      {R"(null)", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    auto p = decode<Pair>(c.text, read_pair);
    ASSERT_EQ(p.has_value(), c.ok) << c.text << (p ? "" : " : " + p.error());
    if (!c.ok) continue;
    EXPECT_EQ(p->name, c.name) << c.text;
    EXPECT_EQ(p->count, c.count) << c.text;
    EXPECT_EQ(p->amount, c.amount) << c.text;
  }
}

TEST(JsonRecord, UnitVariantAsNameOrNullObject) {
  static constexpr std::array<std::string_view, 2> names = {"Done", "Failed"};
  auto read = [](const char* t) {
    // read_unit_variant yields the index of the name in `names`, so "Failed" gives 1.
    return decode<std::size_t>(t, [](const Value& v) { return read_unit_variant(v, "ToolStatus", names); });
  };
  EXPECT_EQ(read(R"("Failed")").value(), 1u);
  EXPECT_EQ(read(R"({"Done":null})").value(), 0u);
  EXPECT_FALSE(read(R"("done")"));
  EXPECT_FALSE(read(R"({"Done":1})"));
  // The object form must hold exactly one known name, and its value must be null.
  EXPECT_FALSE(read(R"({"Done":null,"Failed":null})"));
  EXPECT_FALSE(read(R"(1)"));
}

// Lenient member reads: another kind, or a value that is not an object, counts as absent.
TEST(JsonMembers, OtherKindsCountAsAbsent) {
  const Value v = parse(R"({"t":"x","n":7,"neg":-1,"f":2.0,"big":18446744073709551615,"nul":null,"arr":[1]})").value();
  // member returns a pointer into v itself, not to a copy.
  EXPECT_EQ(member(v, "t"), &v["t"]);
  EXPECT_EQ(member(v, "missing"), nullptr);
  // A value that is not an object has no members, so the lookup yields nullptr rather than an
  // error.
  EXPECT_EQ(member(v["arr"], "t"), nullptr);
  EXPECT_EQ(text_member(v, "t"), "x");
  EXPECT_EQ(text_member(v, "n"), std::nullopt);
  EXPECT_EQ(text_or_empty(v, "nul"), "");
  // text_or_empty on a value that is not an object gives "".
  EXPECT_EQ(text_or_empty(Value("t"), "t"), "");
  EXPECT_EQ(count_member(v, "n"), 7u);
  EXPECT_EQ(count_member(v, "big"), 18446744073709551615u);
  // Negative numbers, floats, text, null and missing keys all count as absent.
  for (const char* absent : {"neg", "f", "t", "nul", "missing"}) EXPECT_EQ(count_member(v, absent), std::nullopt) << absent;
  // A value built in code holds a non-negative integer as signed; it still counts.
  EXPECT_EQ(count_member(Value{{"n", 3}}, "n"), 3u);
}

}  // namespace
}  // namespace qelt::json
