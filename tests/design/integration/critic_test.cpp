// The design critic against the fake Messages service, with hand-made shots.
#include "design/critic.h"

#include "agent/turn_script.h"
#include "base/base64.h"
#include "computer/image.h"
#include "model/facts.h"

#include <gtest/gtest.h>

namespace qelt::critic {
namespace {

using test::FakeService;
using test::Reply;
using Json = json::Value;

// Serves as both the requested model and the model the expected cost is priced for.
const std::string MODEL(claude::DEFAULT_MODEL);

// Encodes an 8×4 PNG with every byte set to shade: 8 × 4 pixels of 4 bytes each is 128 bytes.
std::string small_png(std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(8 * 4 * 4, shade);
  return *computer::encode_png(pixels, 8, 4);
}

// Desktop shot i gets shade 10 × i and uses the same PNG as both the shot and its model copy. The
// phone shot, when asked for, comes last with shade 200.
std::vector<design::Shot> shots(int desktop, bool phone) {
  std::vector<design::Shot> out;
  for (int i = 0; i < desktop; ++i) {
    std::string png = small_png(static_cast<std::uint8_t>(10 * i));
    out.push_back({png, png, fmt::format("Desktop screen {}", i + 1)});
  }
  if (phone) out.push_back({small_png(200), small_png(200), "Phone"});
  return out;
}

// The opening stream event, which reports 5000 input tokens.
const char* USAGE = R"({"type":"message_start","message":{"usage":{"input_tokens":5000}}})";

// Builds a streamed reply: the usage event, then a start and a stop event for each block in order,
// then the stop event with the given reason and 300 output tokens.
Reply reply_of(std::vector<std::string> blocks, const std::string& reason) {
  std::vector<std::string> ev{USAGE};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ev.push_back(fmt::format(R"({{"type":"content_block_start","index":{},"content_block":{}}})", i, blocks[i]));
    ev.push_back(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i));
  }
  ev.push_back(test::stop_json(reason, 300));
  return Reply::sse(ev);
}

// The price of 5000 input and 300 output tokens, which every reply_of reply reports.
double expected_cost() {
  return claude::compute_request_cost(MODEL, Json::parse(R"({"input_tokens":5000,"output_tokens":300})"));
}

struct Critic : ::testing::Test {
  FakeService svc;
  std::atomic<bool> stop{false};
  void SetUp() override { test::use_fake_model(svc); }
  // Expects exactly one request to have been sent. If there is none it returns an empty Json, so
  // the test fails on its checks instead of indexing an empty list.
  Json sent_body() {
    auto reqs = svc.requests_to("/v1/messages");
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? Json() : test::body_of(reqs[0]);
  }
};

TEST_F(Critic, RequestAndReview) {
  svc.enqueue("/v1/messages",
              reply_of({R"({"type":"text","text":"Verdict: 6/10"})", R"({"type":"thinking","thinking":"hm"})",
                        R"({"type":"text","text":"Cut: the table. "})"},
                       "end_turn"));
  const auto five = shots(4, true);
  auto got = review(MODEL, five, "A farm shop.", stop);
  ASSERT_TRUE(got) << got.error().text;
  // The thinking block is dropped and the two text blocks are joined by a newline, keeping the
  // second block's trailing space.
  EXPECT_EQ(got->text, "Verdict: 6/10\nCut: the table. ");
  EXPECT_DOUBLE_EQ(got->cost_usd, expected_cost());
  EXPECT_GT(got->cost_usd, 0.0);

  const Json body = sent_body();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The request body's keys must appear in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "stream", "system", "messages", "thinking",
                                            "output_config"}));
  EXPECT_EQ(body["model"], MODEL);
  EXPECT_EQ(body["max_tokens"], 16000);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["system"].get<std::string>(), SYSTEM_PROMPT);
  EXPECT_EQ(SYSTEM_PROMPT.size(), 2621u);
  EXPECT_EQ(std::count(SYSTEM_PROMPT.begin(), SYSTEM_PROMPT.end(), '\n'), 20);
  EXPECT_EQ(body["thinking"], Json::parse(R"({"type":"adaptive"})"));
  EXPECT_EQ(body["output_config"], Json::parse(R"({"effort":"high"})"));
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  const Json& content = body["messages"][0]["content"];
  // The content is one opening text, then a label and an image for each of the five shots: 1 + 2 ×
  // 5 = 11. Each image carries the shot's model copy, base64-encoded.
  ASSERT_EQ(content.size(), 11u);
  EXPECT_EQ(content[0], Json::parse(R"({"type":"text","text":"The brief and what the designer was going for:\nA farm shop.\n\nThe page, screen by screen:"})"));
  for (std::size_t i = 0; i < five.size(); ++i) {
    EXPECT_EQ(content[1 + 2 * i], Json({{"type", "text"}, {"text", five[i].label}}));
    EXPECT_EQ(content[2 + 2 * i],
              Json({{"type", "image"},
                    {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", base64::encode(five[i].model_png)}}}}));
  }
}

TEST_F(Critic, ShortPageEmptyBriefAndShotsThatDoNotDecode) {
  svc.enqueue("/v1/messages", test::text_reply("Verdict: 5/10"));
  auto two = shots(1, true);
  ASSERT_TRUE(review(MODEL, two, "", stop));
  Json content = sent_body()["messages"][0]["content"];
  ASSERT_EQ(content.size(), 5u);
  // An empty brief still takes its own line, so three newlines stand between the heading and the
  // line about the page.
  EXPECT_EQ(content[0]["text"], "The brief and what the designer was going for:\n\n\nThe page, screen by screen:");

  // A shot with no data and one that is not a PNG keep their labels and send no image.
  svc.enqueue("/v1/messages", test::text_reply("ok"));
  two[0].png = two[0].model_png = "";
  two[1].model_png = "not a png";
  ASSERT_TRUE(review(MODEL, two, "b", stop));
  content = test::body_of(svc.requests_to("/v1/messages").back())["messages"][0]["content"];
  // Since no image is sent, only the opening text and the two labels remain.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[1]["text"], "Desktop screen 1");
  EXPECT_EQ(content[2]["text"], "Phone");
}

TEST_F(Critic, Failures) {
  // A reply cut off before any text was still paid for.
  svc.enqueue("/v1/messages", reply_of({R"({"type":"thinking","thinking":"long"})", R"({"type":"text","text":"  \n"})"},
                                       "max_tokens"));
  // Text that is only whitespace counts as no answer, and the error still carries the cost of the
  // tokens used.
  auto empty = review(MODEL, shots(1, false), "b", stop);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "The critic didn't answer (stop reason: max_tokens).");
  EXPECT_DOUBLE_EQ(empty.error().cost_usd, expected_cost());
  EXPECT_GT(empty.error().cost_usd, 0.0);

  // An HTTP error takes its message from the reply body, and its cost is zero.
  svc.enqueue("/v1/messages", Reply::make(400, R"({"error":{"message":"bad image"}})"));
  auto refused = review(MODEL, shots(1, false), "b", stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The API answered 400: bad image");
  EXPECT_EQ(refused.error().cost_usd, 0.0);

  // With stop already set, the review fails with "Stopped."; stop is then cleared for the last
  // case.
  stop = true;
  auto stopped = review(MODEL, shots(1, false), "b", stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text, "Stopped.");
  stop = false;

  // Without a key the review fails before sending anything, so the request count doesn't change.
  test::unset_env("ANTHROPIC_API_KEY");
  const std::size_t before = svc.requests().size();
  auto no_key = review(MODEL, shots(1, false), "b", stop);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().text, "There's no Anthropic key for the critic.");
  EXPECT_EQ(svc.requests().size(), before);
}

}  // namespace
}  // namespace qelt::critic
