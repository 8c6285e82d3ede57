// The arms of the dispatcher: one function per tool, each named after its tool. An arm takes
// the call as the dispatcher got it, reads its arguments and returns its result. The tool
// table names each tool's arm in its row; nothing else chooses an arm.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "tools/dispatch/tool_result.h"

namespace qelt::tools {

// One tool call as the dispatcher hands it to an arm.
struct Call {
  std::string_view name;
  const json::Value& input;
  const std::filesystem::path& workdir;
  const std::atomic<bool>& stop;
  // The id of the thread whose turn (or crew worker) made the call; none outside a thread.
  // The file tools record their changes under it; wakeups and webhooks are filed under it.
  std::optional<std::string> thread;
};

using Arm = ToolResult (*)(const Call&);

namespace arms {

// tools/arms/shell_tools.cpp
ToolResult run_shell(const Call& call);
ToolResult list_dir(const Call& call);
ToolResult search_code(const Call& call);
ToolResult find_files(const Call& call);
ToolResult start_process(const Call& call);
ToolResult process_output(const Call& call);
ToolResult list_processes(const Call& call);
ToolResult stop_process(const Call& call);

// tools/arms/file_tools.cpp
ToolResult read_file(const Call& call);
ToolResult write_file(const Call& call);
ToolResult edit_file(const Call& call);

// tools/arms/computer_tools.cpp
ToolResult screenshot(const Call& call);
ToolResult click(const Call& call);
ToolResult move_mouse(const Call& call);
ToolResult drag(const Call& call);
ToolResult scroll(const Call& call);
ToolResult type_text(const Call& call);
ToolResult press_keys(const Call& call);
ToolResult list_windows(const Call& call);
ToolResult focus_window(const Call& call);
ToolResult open(const Call& call);
ToolResult look(const Call& call);
ToolResult act(const Call& call);

ToolResult notify_person(const Call& call);

// tools/arms/page_tools.cpp
ToolResult capture_page(const Call& call);
ToolResult critique_design(const Call& call);

// tools/arms/crew_tool.cpp
ToolResult delegate(const Call& call);

// tools/arms/memory_tools.cpp
ToolResult remember(const Call& call);
ToolResult forget(const Call& call);
ToolResult recall(const Call& call);
ToolResult save_skill(const Call& call);
ToolResult use_skill(const Call& call);

// tools/arms/publishing_tools.cpp
ToolResult publish_skill(const Call& call);
ToolResult draft_social_post(const Call& call);

// tools/arms/autonomy_tools.cpp
ToolResult schedule_wakeup(const Call& call);
ToolResult list_wakeups(const Call& call);
ToolResult cancel_wakeup(const Call& call);
ToolResult create_webhook(const Call& call);
ToolResult link_webhook(const Call& call);
ToolResult email_person(const Call& call);
ToolResult recent_notifications(const Call& call);

// tools/arms/http_tool.cpp
ToolResult http_request(const Call& call);

}  // namespace arms
}  // namespace qelt::tools
