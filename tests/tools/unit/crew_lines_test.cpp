/*
 * Checks the crew helper functions against exact values. Task lists parsed from JSON keep only
 * objects whose title and brief are both strings, even blank ones. Crew reports become one
 * markdown block per task, with its status, step count and cost. Window lists become one line per
 * window.
 */
#include <gtest/gtest.h>

#include "tools/arms/crew_lines.h"

namespace qelt::tools {
namespace {

TEST(CrewLines, ParseDelegateTasksDropsMalformedElements) {
  auto tasks = parse_delegate_tasks(*json::parse(
      R"([{"title":"A","brief":"do a","extra":1},{"title":"B"},"text",{"title":5,"brief":"x"},{"brief":"","title":" "},7])"));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0], (crew::CrewTask{"A", "do a"}));
  EXPECT_EQ(tasks[1], (crew::CrewTask{" ", ""}));
  EXPECT_TRUE(parse_delegate_tasks(*json::parse(R"({"title":"A","brief":"b"})")).empty());
}

TEST(CrewLines, ReportBlocks) {
  // The title keeps its own spaces while the body is trimmed, and costs show three decimals:
  // 0.0412 gives $0.041 and 0.0005 gives $0.001.
  auto blocks = format_crew_report({{" Title ", "\n\n  found it  \n\n", 0.0412, 3, true}, {"B", "partial", 0.0005, 0, false}});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "##  Title  (done, 3 steps, $0.041)\n\nfound it");
  EXPECT_EQ(blocks[1], "## B (not finished, 0 steps, $0.001)\n\npartial");
}

TEST(CrewLines, WindowLines) {
  auto lines = format_window_list({{"Editor", "code", 1, -8, -8, 1936, 1056, false}, {"Mail", "mail", 2, 0, 0, 800, 600, true}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Editor — code  [-8, -8, 1936×1056]");
  EXPECT_EQ(lines[1], "Mail — mail  [0, 0, 800×600] minimized");
  EXPECT_TRUE(format_window_list({}).empty());
}

}  // namespace
}  // namespace qelt::tools
