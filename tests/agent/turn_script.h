// Scripted streamed replies of the Messages API for turn tests: text replies, tool calls and
// their usage, as the fake service sends them event by event.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "model/account.h"
#include "model/claude.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

namespace qelt::test {

struct ScriptCall {
  std::string id;
  std::string name;
  std::string input;  // the streamed input JSON text
};

inline std::string usage_json(std::uint64_t input_tokens) {
  return fmt::format(R"({{"type":"message_start","message":{{"usage":{{"input_tokens":{}}}}}}})", input_tokens);
}

inline std::string stop_json(const std::string& reason, std::uint64_t output_tokens = 10) {
  return fmt::format(R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":{}}}}})",
                     reason, output_tokens);
}

inline std::string quoted(const std::string& s) { return json::Value(s).dump(); }

// A reply of one text block.
inline Reply text_reply(const std::string& text, std::uint64_t input_tokens = 1000,
                        const std::string& reason = "end_turn") {
  return Reply::sse({usage_json(input_tokens),
                     R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                     fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}})",
                                 quoted(text)),
                     R"({"type":"content_block_stop","index":0})", stop_json(reason)});
}

// A reply of a short text and then the tool calls, ending with `reason`.
inline Reply tools_reply(const std::vector<ScriptCall>& calls, std::uint64_t input_tokens = 1000,
                         const std::string& reason = "tool_use") {
  std::vector<std::string> ev{usage_json(input_tokens),
                              R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"On it."}})",
                              R"({"type":"content_block_stop","index":0})"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ScriptCall& c = calls[i];
    ev.push_back(fmt::format(
        R"({{"type":"content_block_start","index":{},"content_block":{{"type":"tool_use","id":{},"name":{},"input":{{}}}}}})",
        i + 1, quoted(c.id), quoted(c.name)));
    ev.push_back(fmt::format(
        R"({{"type":"content_block_delta","index":{},"delta":{{"type":"input_json_delta","partial_json":{}}}}})", i + 1,
        quoted(c.input)));
    ev.push_back(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i + 1));
  }
  ev.push_back(stop_json(reason));
  return Reply::sse(ev);
}

// Points the model client at the fake service with an API key (no saved account is cached), and
// makes its retry waits instant.
inline void use_fake_model(const FakeService& svc) {
  account::reset_cache_for_tests();
  set_env("ANTHROPIC_API_KEY", "sk-test");
  claude::ClientConfig config;
  config.api_base = svc.base_url();
  config.sleep = [](std::chrono::milliseconds) {};
  claude::install_client_config(config);
}

// The request's body as JSON.
inline json::Value body_of(const RecordedRequest& r) { return *json::parse(r.body); }

}  // namespace qelt::test
