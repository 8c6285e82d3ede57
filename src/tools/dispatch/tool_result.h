// The outcome of one tool call: the content the model receives, the short texts of the tool's
// row in the conversation, an optional board capture, an extra cost and the error flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "state/thread.h"

namespace qelt {

struct ToolResult {
  std::vector<json::Value> content;  // text blocks {"type","text"} and PNG image blocks
  std::string summary;               // the row's short line
  std::string detail;                // what the row opens to (a diff for the file tools)
  std::optional<Capture> capture;    // a page capture for the thread's board
  double extra_usd = 0.0;            // spend outside the turn's own requests
  bool is_error = false;

  // A success: one text block with the text ("(no output)" when it is empty); the detail is
  // the text itself.
  static ToolResult ok(std::string summary, std::string text);
  static ToolResult ok_static(std::string_view summary, std::string_view text);
  // A failure: one text block with the text, which is also the summary and the detail.
  static ToolResult error(std::string text);
  static ToolResult error_static(std::string_view text);
  // The answer of notify_person.
  static ToolResult notification_shown();

  // A text content block.
  static json::Value text_block(std::string_view text);
  // A PNG image content block; the bytes are sent in standard base64.
  static json::Value png_block(std::string_view png_bytes);

  // The block that answers the call `tool_use_id` in the next user message:
  // {"type": "tool_result", "tool_use_id", "content", "is_error"}.
  json::Value tool_result_block(std::string_view tool_use_id) const;

  // The text of the first text block (empty when there is none).
  std::string first_text() const;
};

}  // namespace qelt
