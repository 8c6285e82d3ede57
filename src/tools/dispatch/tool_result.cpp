/*
 * Builds the content blocks that tool arms return and turns a finished result into the tool_result
 * block that answers one call. The success and failure constructors each put exactly one text
 * block in content and fill the row's summary and detail; the static variants only copy their
 * views into strings first.
 */
#include "tools/dispatch/tool_result.h"

#include "base/base64.h"

namespace qelt {

json::Value ToolResult::text_block(std::string_view text) {
  json::Value b = json::Value::object();
  b["type"] = "text";
  b["text"] = std::string(text);
  return b;
}

json::Value ToolResult::png_block(std::string_view png_bytes) {
  json::Value source = json::Value::object();
  source["type"] = "base64";
  source["media_type"] = "image/png";
  source["data"] = base64::encode(png_bytes);
  json::Value b = json::Value::object();
  b["type"] = "image";
  b["source"] = std::move(source);
  return b;
}

ToolResult ToolResult::ok(std::string summary, std::string text) {
  ToolResult r;
  // The block is built from text before text is moved into detail, so these lines must keep their
  // order; an empty text shows "(no output)" to the model while detail stays empty.
  r.content.push_back(text_block(text.empty() ? std::string_view("(no output)") : std::string_view(text)));
  r.summary = std::move(summary);
  r.detail = std::move(text);
  return r;
}

ToolResult ToolResult::ok_static(std::string_view summary, std::string_view text) {
  return ok(std::string(summary), std::string(text));
}

ToolResult ToolResult::error(std::string text) {
  ToolResult r;
  r.content.push_back(text_block(text));
  // summary copies text before detail takes it by move; swapping the two lines would leave summary
  // holding a moved-from string.
  r.summary = text;
  r.detail = std::move(text);
  r.is_error = true;
  return r;
}

ToolResult ToolResult::error_static(std::string_view text) { return error(std::string(text)); }

ToolResult ToolResult::notification_shown() {
  return ok("shown", "The notification is showing.");
}

std::string ToolResult::first_text() const {
  for (const auto& b : content) {
    if (b.is_object() && b.value("type", "") == "text" && b.contains("text") && b["text"].is_string())
      return b["text"].get<std::string>();
  }
  return {};
}

json::Value ToolResult::tool_result_block(std::string_view tool_use_id) const {
  json::Value block = json::Value::object();
  block["type"] = "tool_result";
  block["tool_use_id"] = tool_use_id;
  block["content"] = json::Value::array();
  for (const json::Value& c : content) block["content"].push_back(c);
  block["is_error"] = is_error;
  return block;
}

}  // namespace qelt
