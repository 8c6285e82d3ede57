// notify_person: a desktop notification through the tray thread's notice queue.
#include "agent/tray_link.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools::arms {
namespace {

using namespace std::chrono_literals;

// How long the call waits for the tray thread to try the notice (its service calls have their
// own, shorter time-outs).
constexpr auto NOTICE_WAIT = 10s;

}  // namespace

ToolResult notify_person(const Call& call) {
  auto title = arg_string(call.input, "title");
  if (!title) return title.error();
  const std::string_view body = opt_string(call.input, "body").value_or("");
  const bool live = winctl::tray_published();
  auto outcome = winctl::notify(*title, body);
  // A notice queued before the tray thread runs, or still waiting its turn, counts as shown.
  if (live && outcome->wait(NOTICE_WAIT) == false)
    return ToolResult::error_static("The notification couldn't be shown: no notification service answered.");
  return ToolResult::notification_shown();
}

}  // namespace qelt::tools::arms
