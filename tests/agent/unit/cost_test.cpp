// The price of a request from its model name and usage.
#include "model/claude.h"

#include <gtest/gtest.h>

namespace {

using qelt::json::Value;

TEST(RequestCost, Table) {
  struct Case {
    const char* model;
    const char* usage;
    double want;
  };
  const Case cases[] = {
      // the haiku tier boundary: the prompt is input + cache read + cache write
      {"claude-haiku-5-5", R"({"input_tokens":100000})", 0.01},
      {"claude-haiku-5-5", R"({"input_tokens":100001})", 0.0500005},
      {"claude-haiku-5-5", R"({"input_tokens":60000,"cache_read_input_tokens":50000})", 0.0325},
      {"claude-haiku-5-5", R"({"input_tokens":50000,"cache_creation_input_tokens":50001})", (50000 * 0.5 + 50001 * 0.625) / 1e6},
      {"claude-haiku-5-5", R"({"output_tokens":1000000})", 0.5},
      {"claude-sonnet-5", R"({"input_tokens":1000000,"output_tokens":1000000,"cache_read_input_tokens":1000000,"cache_creation_input_tokens":1000000})", 14.6},
      {"claude-fable-1", R"({"input_tokens":1000000,"output_tokens":1000000})", 48.0},
      {"claude-opus-9", R"({"input_tokens":1000000,"cache_creation_input_tokens":1000000})", 9.0},
      // "haiku" wins over "sonnet"; the family is case-sensitive
      {"sonnet-haiku", R"({"input_tokens":1000000})", 0.5},
      {"claude-Sonnet-5", R"({"input_tokens":1000000})", 4.0},
      // web searches, and counts that are not non-negative integers
      {"claude-sonnet-5", R"({"server_tool_use":{"web_search_requests":3}})", 0.03},
      {"claude-sonnet-5", R"({})", 0.0},
      {"claude-sonnet-5", R"({"input_tokens":10.0,"output_tokens":-5,"cache_read_input_tokens":"7"})", 0.0},
      {"claude-sonnet-5", R"([1,2,3])", 0.0},
      {"claude-sonnet-5", R"(null)", 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(qelt::claude::compute_request_cost(c.model, Value::parse(c.usage)), c.want, 1e-12)
        << c.model << " " << c.usage;
}

TEST(RequestCost, HugeCountsDoNotWrapTheTier) {
  // A prompt whose parts overflow 64 bits must still be priced on the upper tier.
  Value usage = Value::parse(R"({"input_tokens":18446744073709551615,"cache_read_input_tokens":1})");
  EXPECT_GT(qelt::claude::compute_request_cost("claude-haiku-5-5", usage), 5e12);  // lower tier: 1.8e12
}

}  // namespace
