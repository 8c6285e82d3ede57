/*
 * Checks the tool dispatcher end to end. run_tool looks a name up in the TOOLS table, reads the
 * JSON arguments with shared readers, and returns a ToolResult; the tests compare its content,
 * summary and detail. The Dispatcher fixture sends every call with working folder /work, a stop
 * flag left false and no thread id. Separate tests pin down the argument readers (opt_count,
 * count_or, parse_region and others), the result builders, the set of tools allowed to run in
 * parallel, and cap_output, which keeps a head and a tail of long text.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"
#include "tools/procs/cap_output.h"
#include "tools/dispatch/tool_table.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// Parses test JSON and unwraps it at once; every literal passed here is well formed JSON.
json::Value J(std::string_view text) { return json::parse(text).value(); }

class Dispatcher : public test::DataDirTest {
 protected:
  // Every call goes through the same entry point for all tools; the nullopt thread means no change
  // log is written for file tools.
  ToolResult run(std::string_view name, std::string_view input) { return run_tool(name, J(input), "/work", stop, std::nullopt); }
  std::atomic<bool> stop{false};
};

TEST_F(Dispatcher, NamesMustMatchExactly) {
  // Lookup is exact and case-sensitive: a capital letter, an extra suffix, an empty name or an
  // unknown tool all miss, and for a miss the text, summary and detail carry one message.
  for (const char* name : {"Read_file", "read_file2", "write_filex", "", "web_search"}) {
    ToolResult r = run(name, "{}");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.first_text(), std::string("There's no tool called ") + name + ".");
    EXPECT_EQ(r.summary, r.first_text());
    EXPECT_EQ(r.detail, r.first_text());
  }
  // Every table row has an arm: none answers "no tool".
  for (const ToolDef& row : TOOLS)
    EXPECT_EQ(run(row.name, "{}").first_text().find("There's no tool"), std::string::npos) << row.name;
}

// Each error names the argument that fails. Non-object input such as null or an array counts as
// the argument missing. A point must hold exactly two numbers once non-numbers are skipped, and
// scroll's amount must be whole.
TEST_F(Dispatcher, ArgumentErrorsNameTheFirstBadArgument) {
  struct Case {
    const char* tool;
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"read_file", "{}", "Missing or invalid `path` (a string is required)."},
      {"read_file", R"({"path":5})", "Missing or invalid `path` (a string is required)."},
      {"read_file", "null", "Missing or invalid `path` (a string is required)."},
      {"read_file", R"(["path"])", "Missing or invalid `path` (a string is required)."},
      {"write_file", R"({"path":"a"})", "Missing or invalid `content` (a string is required)."},
      {"write_file", R"({"content":"x"})", "Missing or invalid `path` (a string is required)."},
      {"edit_file", R"({"path":"a","old":"x","new":null})", "Missing or invalid `new` (a string is required)."},
      {"edit_file", R"({"path":"a","new":"y"})", "Missing or invalid `old` (a string is required)."},
      {"remember", R"({"fact":["x"]})", "Missing or invalid `fact` (a string is required)."},
      {"save_skill", R"({"name":"n","steps":"s"})", "Missing or invalid `when` (a string is required)."},
      {"run_shell", R"({"cwd":"x"})", "Missing or invalid `command` (a string is required)."},
      {"search_code", R"({"path":"x"})", "Missing or invalid `pattern` (a string is required)."},
      {"click", R"({"x":"1","y":2})", "Missing or invalid `x` (a number is required)."},
      {"move_mouse", R"({"x":1.5})", "Missing or invalid `y` (a number is required)."},
      {"drag", R"({"from":[1],"to":[1,2]})", "`from` must be [x, y]."},
      {"drag", R"({"from":[1,"a",2],"to":[1,2,3]})", "`to` must be [x, y]."},
      {"scroll", R"({"x":1,"y":2,"amount":1.5})", "Missing `amount`."},
      {"act", R"({"element":null,"action":"press"})", "Missing `element`: its number from look, or its exact name."},
      {"capture_page", R"({"screens":1})", "Missing or invalid `target` (a string is required)."},
      {"critique_design", R"({"target":"x"})", "Missing or invalid `brief` (a string is required)."},
      {"notify_person", R"({"body":"b"})", "Missing or invalid `title` (a string is required)."},
  };
  for (const auto& c : cases) {
    ToolResult r = run(c.tool, c.input);
    EXPECT_TRUE(r.is_error) << c.tool << " " << c.input;
    EXPECT_EQ(r.first_text(), c.want) << c.tool << " " << c.input;
  }
}

// opt_count accepts only a non-negative integer written without a fraction or exponent, up to the
// full 64-bit range. 2.0 and 1e2 are refused though whole, and so are strings, booleans, a missing
// key and a non-object.
TEST(ArgumentReaders, CountsAreWholeNonNegativeIntegers) {
  struct Case {
    const char* input;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {R"({"n":0})", 0},
      {R"({"n":7})", 7},
      {R"({"n":18446744073709551615})", 18446744073709551615ull},
      {R"({"n":-5})", std::nullopt},
      {R"({"n":2.5})", std::nullopt},
      {R"({"n":2.0})", std::nullopt},
      {R"({"n":1e2})", std::nullopt},
      {R"({"n":"3"})", std::nullopt},
      {R"({"n":true})", std::nullopt},
      {R"({"m":3})", std::nullopt},
      {R"([3])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(opt_count(J(c.input), "n"), c.want) << c.input;

  // timeout_s style: 0 -> 1, above the cap -> the cap, anything else the default.
  EXPECT_EQ(count_or(J(R"({"t":0})"), "t", 120, 1800, true), 1u);
  // count_or(value, key, default, cap, flag): 5000 is above the 1800 cap, so it becomes 1800; a
  // negative or fractional value is not a count and falls back to the default 120.
  EXPECT_EQ(count_or(J(R"({"t":5000})"), "t", 120, 1800, true), 1800u);
  EXPECT_EQ(count_or(J(R"({"t":-5})"), "t", 120, 1800, true), 120u);
  EXPECT_EQ(count_or(J(R"({"t":2.5})"), "t", 120, 1800, true), 120u);
  // With the last argument false, a zero stays zero instead of being raised to one.
  EXPECT_EQ(count_or(J(R"({"c":0})"), "c", 0, 10, false), 0u);

  // Flags take only a JSON boolean: the number 1 gives no value. Strings come back untrimmed, and
  // an empty string is present, not absent.
  EXPECT_EQ(opt_flag(J(R"({"f":true})"), "f"), true);
  EXPECT_EQ(opt_flag(J(R"({"f":1})"), "f"), std::nullopt);
  EXPECT_EQ(opt_string(J(R"({"s":""})"), "s"), "");
  EXPECT_EQ(*arg_string(J(R"({"s":"  spaced  "})"), "s"), "  spaced  ");
  EXPECT_FLOAT_EQ(*arg_number(J(R"({"x":-3})"), "x"), -3.0f);
  // arg_point skips the non-number entry and keeps the two numbers, so [1, "a", 2.5] reads as the
  // point (1, 2.5).
  auto p = arg_point(J(R"({"p":[1,"a",2.5]})"), "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::pair<float, float>{1.0f, 2.5f}));
}

// parse_region gets null when the key is absent. After non-numbers are skipped it needs exactly
// four numbers; a string or a three-number array gives no region.
TEST(ArgumentReaders, ScreenRegion) {
  using R = std::optional<std::array<std::int32_t, 4>>;
  auto region = [](std::string_view input) {
    json::Value v = J(input);
    return parse_region(v.contains("region") ? &v["region"] : nullptr);
  };
  EXPECT_EQ(region(R"({"region":[0,"a",0,800,600]})"), (R{{0, 0, 800, 600}}));
  EXPECT_EQ(region(R"({"region":[1,2,3]})"), R{});
  EXPECT_EQ(region(R"({"region":"0,0,10,10"})"), R{});
  EXPECT_EQ(region("{}"), R{});
  // Each number is cut toward zero and clamped to the 32-bit range: -1.9 gives -1, 2.9 gives 2,
  // 1e12 gives the largest int32 and -1e12 the smallest.
  EXPECT_EQ(region(R"({"region":[-1.9,1e12,-1e12,2.9]})"), (R{{-1, 2147483647, -2147483647 - 1, 2}}));
}

// ok with empty text still carries one text block reading (no output), while detail stays empty.
// png_block base64-encodes the given bytes into an image/png source.
TEST(Results, Builders) {
  ToolResult ok = ToolResult::ok("s", "");
  EXPECT_FALSE(ok.is_error);
  EXPECT_EQ(json::write_compact(ok.content[0]).value(), R"j({"type":"text","text":"(no output)"})j");
  EXPECT_EQ(ok.detail, "");
  ToolResult shown = ToolResult::notification_shown();
  EXPECT_EQ(shown.summary, "shown");
  EXPECT_EQ(shown.first_text(), "The notification is showing.");
  EXPECT_EQ(json::write_compact(ToolResult::png_block("PNG")).value(),
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"UE5H"}})");
  // result_from_computer turns an unexpected string into an error result and a plain string into a
  // success with an empty summary.
  ToolResult from_error = result_from_computer(std::unexpected(std::string("No open window matches \"x\".")));
  EXPECT_TRUE(from_error.is_error);
  ToolResult from_ok = result_from_computer(std::string("Typed 3 characters."));
  EXPECT_EQ(from_ok.summary, "");
  EXPECT_EQ(from_ok.first_text(), "Typed 3 characters.");
}

// Exactly eleven table rows are parallel-safe. Lookup is case-sensitive, so READ_FILE is refused,
// and the screen, design and writing tools listed fall outside the set.
TEST(ParallelSafe, ExactlyElevenTools) {
  int n = 0;
  for (const ToolDef& row : TOOLS) n += is_parallel_safe(row.name);
  EXPECT_EQ(n, 11);
  for (const char* name : {"recall", "list_dir", "read_file", "use_skill", "find_files", "search_code", "list_wakeups",
                           "capture_page", "process_output", "list_processes", "recent_notifications"})
    EXPECT_TRUE(is_parallel_safe(name)) << name;
  for (const char* name : {"screenshot", "look", "list_windows", "critique_design", "write_file", "READ_FILE"})
    EXPECT_FALSE(is_parallel_safe(name)) << name;
}

// Text of 30,000 bytes comes back unchanged. Longer text keeps a head of up to 12,000 bytes and a
// tail of up to 18,000, each shortened so that no multi-byte character is split.
TEST(CapOutput, KeepsHeadAndTailOnCharacterBoundaries) {
  std::string small(30'000, 'a');
  EXPECT_EQ(cap_output(small), small);

  std::string big = std::string(11'999, 'h') + "\xC3\xA9" + std::string(20'000, 'm') + "\xE2\x82\xAC" +
                    std::string(17'999, 't');
  std::string out = cap_output(big);
  // The head stops before the two-byte character that crosses 12,000; the tail starts after
  // the three-byte one that crosses the last 18,000.
  std::string head = std::string(11'999, 'h');
  std::string tail = std::string(17'999, 't');
  // big is 11,999 + 2 + 20,000 + 3 + 17,999 = 50,003 bytes, so the marker reports 50,003 - 11,999
  // - 17,999 = 20,005, the bytes between head and tail, including both split characters.
  std::size_t cut = big.size() - head.size() - tail.size();
  EXPECT_EQ(out, head + "\n\n… " + std::to_string(cut) + " characters cut …\n\n" + tail);
}

}  // namespace
}  // namespace qelt::tools
