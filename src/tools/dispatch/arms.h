// The arms of the dispatcher, one function per group of tools. Each takes the call as the
// dispatcher got it and returns its result; run_tool picks the group by the tool's name.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::tools {

struct Call {
  std::string_view name;
  const json::Value& input;
  const std::filesystem::path& workdir;
  const std::atomic<bool>& stop;
};

// read_file, write_file, edit_file.
ToolResult run_file_tool(const Call& call);
// remember, forget, recall, save_skill, use_skill.
ToolResult run_memory_tool(const Call& call);
// run_shell, list_dir, search_code, find_files.
ToolResult run_shell_search_tool(const Call& call);
// start_process, process_output, list_processes, stop_process.
ToolResult run_process_tool(const Call& call);
// screenshot, look, act, click, move_mouse, drag, scroll, type_text, press_keys,
// list_windows, focus_window, open.
ToolResult run_computer_tool(const Call& call);
// capture_page, critique_design.
ToolResult run_page_tool(const Call& call);
// delegate.
ToolResult run_crew_tool(const Call& call);
// publish_skill, draft_social_post.
ToolResult run_publishing_tool(const Call& call);
// schedule_wakeup, list_wakeups, cancel_wakeup, create_webhook, link_webhook, email_person,
// recent_notifications.
ToolResult run_autonomy_tool(const Call& call);
// http_request.
ToolResult run_http_tool(const Call& call);
// notify_person.
ToolResult run_notify_tool(const Call& call);

}  // namespace qelt::tools
