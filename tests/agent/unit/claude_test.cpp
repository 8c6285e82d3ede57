// The stream assembly, the error texts and the tool-block walks of the Messages client.
#include "model/claude.h"

#include <gtest/gtest.h>

namespace {

using namespace qelt;
using claude::ApiError;
using claude::StreamAssembler;
using json::Value;

// One SSE event as the service sends it.
std::string ev(std::string_view data) { return "event: x\ndata: " + std::string(data) + "\n\n"; }

// Turns each StreamEvent into one text line so a test can compare the whole event sequence. The
// callback from fn() captures this, so the Collected must outlive any assembler that holds it.
struct Collected {
  std::vector<std::string> log;  // one line per StreamEvent
  claude::EventFn fn() {
    return [this](const claude::StreamEvent& e) {
      std::visit(
          [this](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // Start lines read "start <index> <type> <name> <id>", with "-" for an absent name or
            // id, as in "start 2 tool_use read_file tu_1". Any alternative not matched above logs
            // as "stop".
            if constexpr (std::is_same_v<T, claude::BlockStart>)
              log.push_back("start " + std::to_string(x.index) + " " + x.type + " " + x.name.value_or("-") + " " +
                            x.id.value_or("-"));
            else if constexpr (std::is_same_v<T, claude::TextDelta>)
              log.push_back("text " + std::to_string(x.index) + " " + x.text);
            else if constexpr (std::is_same_v<T, claude::ThinkingDelta>)
              log.push_back("thinking " + std::to_string(x.index) + " " + x.thinking);
            else if constexpr (std::is_same_v<T, claude::InputDelta>)
              log.push_back("input " + std::to_string(x.index) + " " + x.partial_json);
            else
              log.push_back("stop");
          },
          e);
    };
  }
};

// A stream with text, thinking with a signature, a tool call with streamed input, usage.
const std::string FULL_STREAM =
    ev(R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})") +
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
    ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})") +
    ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s1"}})") +
    ev(R"({"type":"content_block_stop","index":0})") +
    ev(R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})") +
    ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hel"}})") +
    ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"lo é"}})") +
    ev(R"({"type":"content_block_stop","index":1})") +
    ev(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu_1","name":"read_file","input":{}}})") +
    ev(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\":"}})") +
    ev(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":" \"a.txt\"}"}})") +
    ev(R"({"type":"content_block_stop","index":2})") +
    ev(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":42}})") +
    ev(R"({"type":"message_stop"})");

// FULL_STREAM must assemble into this content. The signature delta lands on the thinking block,
// "Hel" and "lo é" join into one text, and the two input fragments parse into one object.
const Value FULL_CONTENT = Value::parse(R"([
  {"type":"thinking","thinking":"hm","signature":"s1"},
  {"type":"text","text":"Hello é"},
  {"type":"tool_use","id":"tu_1","name":"read_file","input":{"path":"a.txt"}}])");

// Feeds all bytes in one call and returns finish() without calling end(), so a trailing line with
// no line feed is never processed here. When no Collected is given, events go to the local one,
// which lives as long as the assembler.
claude::StreamedReply assemble(std::string_view bytes, Collected* events = nullptr,
                               std::optional<ApiError>* error = nullptr) {
  Collected none;
  StreamAssembler a(nullptr, (events ? events : &none)->fn());
  auto err = a.feed(bytes);
  if (error) *error = err;
  return a.finish();
}

// Usage merges both events: input_tokens 10 comes from message_start, and output_tokens 42 from
// message_delta replaces the 1. The log shows that message events and the signature delta raise no
// StreamEvent.
TEST(StreamAssembly, BuildsBlocksUsageAndEvents) {
  Collected events;
  auto reply = assemble(FULL_STREAM, &events);
  EXPECT_EQ(reply.content, FULL_CONTENT);
  EXPECT_EQ(reply.stop_reason, "tool_use");
  EXPECT_EQ(reply.usage, Value::parse(R"({"input_tokens":10,"output_tokens":42})"));
  EXPECT_TRUE(reply.unparsed_inputs.empty());
  EXPECT_EQ(events.log, (std::vector<std::string>{
                            "start 0 thinking - -", "thinking 0 hm", "stop", "start 1 text - -", "text 1 Hel",
                            "text 1 lo é", "stop", "start 2 tool_use read_file tu_1", "input 2 {\"path\":",
                            "input 2  \"a.txt\"}", "stop"}));
}

TEST(StreamAssembly, AnySplitOfTheBytesGivesTheSameReply) {
  // Every split point, including inside a multi-byte character and between \r and \n.
  std::string crlf;
  // Inserts a \r before every \n, so the same events also arrive with CRLF line ends.
  for (char c : FULL_STREAM) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& stream : {FULL_STREAM, crlf}) {
    // Cuts move 7 bytes at a time from 0, so the first pass feeds an empty first half. Each half
    // must give no error, and the reply must not depend on where the bytes were split.
    for (std::size_t cut = 0; cut <= stream.size(); cut += 7) {
      // Both the stop flag and the event callback may be null.
      StreamAssembler a(nullptr, nullptr);
      ASSERT_FALSE(a.feed(std::string_view(stream).substr(0, cut)));
      ASSERT_FALSE(a.feed(std::string_view(stream).substr(cut)));
      EXPECT_EQ(a.finish().content, FULL_CONTENT) << "cut at " << cut;
    }
  }
}

TEST(StreamAssembly, FramingRules) {
  // One event split over two data lines is joined without a line break; comments, event
  // lines, short lines and non-JSON data are ignored; data with no closing empty line is dropped.
  std::string s =
      ": comment\nevent: content_block_start\ndata: {\"type\":\"content_block_start\",\n"
      "data:    \"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"a\"}}\n\n"
      "data\nab\n\ndata: not json\n\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}\n\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"c\"}}\n";
  // The two data lines join into the block 0 start with text "a". The bare "data" and "ab" lines
  // and the non-JSON data are skipped, and the "b" delta appends. The "c" delta has no empty line
  // after it and is lost, giving "ab".
  auto reply = assemble(s);
  EXPECT_EQ(reply.content, Value::parse(R"([{"type":"text","text":"ab"}])"));
}

// The start at index 2 leaves placeholders at 0 and 1. The -3 start then fills 0, and each
// citations_delta appends its citation, in order, to a "citations" array on that block.
TEST(StreamAssembly, PlaceholdersAndOddIndexes) {
  std::string s = ev(R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":"x"}})") +
                  // a delta for a block never started is ignored; a negative index counts as 0
                  ev(R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"no"}})") +
                  ev(R"({"type":"content_block_start","index":-3,"content_block":{"type":"text","text":"zero"}})") +
                  ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta","citation":{"n":1}}})") +
                  ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta","citation":{"n":2}}})");
  auto reply = assemble(s);
  // The placeholder left at 1 does not appear in the content, so the block started at 2 ends up
  // second.
  EXPECT_EQ(reply.content,
            Value::parse(R"([{"type":"text","text":"zero","citations":[{"n":1},{"n":2}]},{"type":"text","text":"x"}])"));
}

TEST(StreamAssembly, HugeBlockIndexIsAStreamError) {
  // The largest 64-bit value, a million and 17 all fail as Kind::Stream when no block exists yet.
  for (std::string index : {"18446744073709551615", "1000000", "17"}) {
    std::optional<ApiError> err;
    assemble(ev(R"({"type":"content_block_start","index":)" + index + R"(,"content_block":{"type":"text"}})"),
             nullptr, &err);
    ASSERT_TRUE(err) << index;
    EXPECT_EQ(err->kind, ApiError::Kind::Stream);
  }
  // Within the margin it is a placeholder gap, as the service may skip a few indexes.
  std::optional<ApiError> err;
  // From an empty reply, index 16 is still accepted.
  auto reply = assemble(ev(R"({"type":"content_block_start","index":16,"content_block":{"type":"text"}})"), nullptr,
                        &err);
  EXPECT_FALSE(err);
  // Only block 16 remains; the 16 untouched placeholders before it are left out of the content.
  EXPECT_EQ(reply.content.size(), 1u);
}

TEST(StreamAssembly, ToolInputThatIsNotAnObjectIsUnparsed) {
  // `id` is a raw JSON fragment with its key and trailing comma, so a case can give a non-string
  // id. The start block carries its own input {"keep":1} to compare against.
  auto tool = [](std::string id, std::string input_json) {
    std::string s = ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)" + id +
                       R"("name":"t","input":{"keep":1}}})");
    // With empty input_json no delta is sent at all, unlike the blank-only case, which sends a
    // delta of spaces.
    if (!input_json.empty())
      s += ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
              Value(input_json).dump() + "}}");
    s += ev(R"({"type":"content_block_stop","index":0})");
    return assemble(s);
  };
  struct Case {
    std::string id, input;
    std::vector<claude::UnparsedInput> unparsed;
  };
  // An array is trimmed of its spaces and recorded, and cut-off JSON is recorded as sent. A
  // numeric id is recorded as an empty id. No input, or only blanks, records nothing.
  for (const Case& c : std::vector<Case>{
           {R"("id":"a",)", "  [1,2] ", {{"a", "[1,2]"}}},
           {R"("id":"b",)", "{\"path\": \"x", {{"b", "{\"path\": \"x"}}},
           {R"("id":5,)", "\"text\"", {{"", "\"text\""}}},
           {R"("id":"d",)", "", {}},
           {R"("id":"e",)", "   ", {}},
       }) {
    auto reply = tool(c.id, c.input);
    EXPECT_EQ(reply.unparsed_inputs, c.unparsed) << c.input;
    // The block keeps the input from its start event whenever the streamed text is not an object
    // or is empty.
    EXPECT_EQ(reply.content[0]["input"], Value::parse(R"({"keep":1})")) << c.input;
  }
}

TEST(StreamAssembly, ErrorEventAndBadUtf8EndTheStream) {
  std::optional<ApiError> err;
  assemble(ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"hi"}})") +
               ev(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
           nullptr, &err);
  // An error event ends the stream as Kind::Stream with the service's message, even after a block
  // has started.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ApiError::Kind::Stream);
  EXPECT_EQ(err->message, "Overloaded");

  // Each call overwrites err; a message that is not a string gives "unknown error".
  assemble(ev(R"({"type":"error","error":{"message":7}})"), nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "unknown error");

  // The 0xff byte is not valid UTF-8, and that is reported as Kind::Transport, not as a stream
  // error.
  assemble("data: {\"a\":\"\xff\"}\n\n", nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ApiError::Kind::Transport);
}

TEST(StreamAssembly, LastLineWithoutALineFeedIsStillALine) {
  // A body that ends inside a line: the line is checked like any other, its data dropped.
  std::atomic<bool> stop{false};
  struct Case {
    std::string tail;
    bool stop_first;
    std::optional<ApiError::Kind> want;
  };
  // Each tail follows FULL_STREAM with no line feed. A complete message_stop line and an empty
  // tail both end cleanly, bad UTF-8 gives Transport, and a stop flag raised before end() gives
  // Stopped.
  for (const Case& c : std::vector<Case>{
           {"data: {\"type\":\"message_stop\"}", false, std::nullopt},
           {"", false, std::nullopt},
           {"data: \"\xff\"", false, ApiError::Kind::Transport},
           {"data: x", true, ApiError::Kind::Stopped},
       }) {
    stop = false;
    StreamAssembler a(&stop, nullptr);
    // The tail is held back as an unfinished line, so feed reports nothing in any case.
    ASSERT_FALSE(a.feed(FULL_STREAM + c.tail));
    // The flag is raised only after feed, so only end() can see it.
    stop = c.stop_first;
    auto err = a.end();
    EXPECT_EQ(err ? std::optional(err->kind) : std::nullopt, c.want) << c.tail;
    // On a clean end the unterminated last data line is dropped, so the content still equals
    // FULL_CONTENT.
    if (!c.want) {
      EXPECT_EQ(a.finish().content, FULL_CONTENT) << c.tail;
    }
  }
}

TEST(StreamAssembly, StopFlagIsTestedBeforeEachLine) {
  std::atomic<bool> stop{false};
  int seen = 0;
  // The callback raises the stop flag on the first event, the block 0 start. The flag is checked
  // before the next line, so feed returns Stopped and no second event arrives.
  StreamAssembler a(&stop, [&](const claude::StreamEvent&) {
    ++seen;
    stop = true;
  });
  auto err = a.feed(FULL_STREAM);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ApiError::Kind::Stopped);
  EXPECT_EQ(seen, 1);
}

TEST(StreamAssembly, OddShapesDoNotCrash) {
  // A block started as a text, usage that is not an object, deltas without their fields.
  std::string s = ev(R"({"type":"message_start","message":{"usage":5}})") +
                  ev(R"({"type":"content_block_start","index":0,"content_block":"weird"})") +
                  ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})") +
                  ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta"}})") +
                  ev(R"({"type":"content_block_start","index":1})") +
                  ev(R"({"type":"content_block_delta","index":1,"delta":{"type":"signature_delta"}})") +
                  ev(R"({"type":"content_block_delta","index":1})") +
                  ev(R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":3}})");
  // Usage 5 is ignored, so only output_tokens 3 remains. The string block "weird" stays as sent
  // despite its deltas. Block 1 starts with no content_block, and its empty signature_delta sets
  // "signature" to null. A delta with no delta object changes nothing, and a null stop_reason
  // reads as "".
  auto reply = assemble(s);
  EXPECT_EQ(reply.content, Value::parse(R"(["weird",{"signature":null}])"));
  EXPECT_EQ(reply.usage, Value::parse(R"({"output_tokens":3})"));
  EXPECT_EQ(reply.stop_reason, "");
}

TEST(ApiErrorText, Describe) {
  std::string big(1000, 'm');
  struct Case {
    ApiError e;
    std::string want;
  };
  // The 401 with "invalid x-api-key" becomes the fixed hint, while the other 401, the 402 and the
  // 403 pass their text through bare. The 429, 500 and 400 are prefixed with the status, and the
  // 1000-character message is cut to its first 300.
  for (const Case& c : std::vector<Case>{
           {ApiError::stopped(), "Stopped."},
           {ApiError::http(401, R"({"error":{"message":"Your QELT account is paused"}})"), "Your QELT account is paused"},
           {ApiError::http(401, R"({"error":{"message":"invalid x-api-key"}})"),
            "The API key was refused. Check ANTHROPIC_API_KEY."},
           {ApiError::http(402, R"({"error":{"message":"Upgrade your plan"}})"), "Upgrade your plan"},
           {ApiError::http(403, "QELT says no"), "QELT says no"},
           {ApiError::http(429, R"({"error":{"message":"slow down"}})"), "The API answered 429: slow down"},
           {ApiError::http(500, "oops"), "The API answered 500: oops"},
           {ApiError::http(400, R"({"error":{"message":")" + big + "\"}}"), "The API answered 400: " + big.substr(0, 300)},
           {ApiError::transport("Could not connect"), "Couldn't reach the API: Could not connect"},
           {ApiError::stream("Overloaded"), "The API stopped the reply: Overloaded"},
       })
    EXPECT_EQ(c.e.describe(), c.want);
}

TEST(ApiErrorText, ExtractErrorText) {
  // Only a string at error.message is taken out.
  EXPECT_EQ(claude::extract_error_text(R"({"error":{"message":"bad"}})"), "bad");
  // Any other shape returns the body unchanged, as in the next line too.
  EXPECT_EQ(claude::extract_error_text(R"({"error":"bad"})"), R"({"error":"bad"})");
  EXPECT_EQ(claude::extract_error_text(R"({"error":{"message":1}})"), R"({"error":{"message":1}})");
  // 300 characters, not bytes.
  std::string wide;
  // 400 two-byte "é" make 800 bytes; the cut keeps 300 characters, which is 600 bytes.
  for (int i = 0; i < 400; ++i) wide += "é";
  std::string want;
  for (int i = 0; i < 300; ++i) want += "é";
  EXPECT_EQ(claude::extract_error_text(wide), want);
}

TEST(Blocks, AppendToField) {
  // A null value becomes an object holding the field.
  Value b;  // null
  claude::append_to_field(b, "text", "a");
  claude::append_to_field(b, "text", "b");
  EXPECT_EQ(b, Value::parse(R"({"text":"ab"})"));
  Value n = Value::parse(R"({"text":5})");
  // A field that is not a string is replaced by the new text instead of appended to.
  claude::append_to_field(n, "text", "x");
  EXPECT_EQ(n, Value::parse(R"({"text":"x"})"));
}

TEST(Blocks, ToolWalks) {
  Value blocks = Value::parse(R"([
    {"type":"text","text":"hi"},
    {"type":"tool_use","id":"a","name":"read_file","input":{"path":"x"}},
    {"type":"server_tool_use","id":"b","name":"web_search","input":{"q":"y"}},
    {"type":"tool_use","id":3}])");
  std::vector<std::string> uses, all;
  // pos carries the scan position between calls and must be reset before the second walk.
  std::size_t pos = 0;
  while (auto c = claude::take_next_tool_use(blocks, pos)) uses.push_back(c->id + ":" + c->name + ":" + c->input.dump());
  pos = 0;
  while (auto c = claude::take_next_tool_block(blocks, pos)) all.push_back(c->id + ":" + c->name + ":" + c->input.dump());
  // take_next_tool_use skips the server_tool_use block that take_next_tool_block includes. The
  // last block's numeric id and its missing name and input read as empty strings and null.
  EXPECT_EQ(uses, (std::vector<std::string>{R"(a:read_file:{"path":"x"})", "::null"}));
  EXPECT_EQ(all, (std::vector<std::string>{R"(a:read_file:{"path":"x"})", R"(b:web_search:{"q":"y"})", "::null"}));
}

}  // namespace
