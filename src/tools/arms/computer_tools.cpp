// Arms of the computer-use tools: the screenshot, the pointer and keyboard, and the windows.
#include <fmt/format.h>

#include "base/text.h"
#include "computer/capture.h"
#include "computer/input.h"
#include "computer/windows.h"
#include "os/files.h"
#include "tools/arms/crew_lines.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// The `open` target: an address, an empty text or a bare name goes as written (the opener
// looks it up); anything with a folder part, or beginning with "." or "~", is a path below the
// working folder or the home folder.
std::string open_target(std::string_view target, const std::filesystem::path& workdir) {
  const bool bare = !text::contains(target, "\\") && !text::contains(target, "/") && !target.starts_with('.') &&
                    !target.starts_with('~');
  if (text::contains(target, "://") || target.empty() || bare) return std::string(target);
  return text::decode_lossy(resolve_path(workdir, target).string());
}

}  // namespace

namespace arms {

ToolResult screenshot(const Call& call) {
  auto shot = computer::screenshot(parse_region(json::member(call.input, "region")));
  if (!shot) return ToolResult::error(shot.error());
  ToolResult r;
  r.content.push_back(ToolResult::png_block(shot->png));
  r.content.push_back(ToolResult::text_block(
      fmt::format("Screenshot {}×{} of screen area {}×{} at ({}, {}). Give coordinates in this image's pixels.",
                  shot->image_width, shot->image_height, shot->width, shot->height, shot->x, shot->y)));
  r.summary = fmt::format("{}×{}", shot->image_width, shot->image_height);
  return r;
}

ToolResult click(const Call& call) {
  auto x = arg_number(call.input, "x");
  if (!x) return x.error();
  auto y = arg_number(call.input, "y");
  if (!y) return y.error();
  const std::string button(opt_string(call.input, "button").value_or("left"));
  const auto count = static_cast<std::uint32_t>(opt_count(call.input, "count").value_or(1));
  return result_from_computer(computer::click(*x, *y, button, count));
}

ToolResult move_mouse(const Call& call) {
  auto x = arg_number(call.input, "x");
  if (!x) return x.error();
  auto y = arg_number(call.input, "y");
  if (!y) return y.error();
  return result_from_computer(computer::move_mouse(*x, *y));
}

ToolResult drag(const Call& call) {
  auto from = arg_point(call.input, "from");
  if (!from) return from.error();
  auto to = arg_point(call.input, "to");
  if (!to) return to.error();
  return result_from_computer(computer::drag(from->first, from->second, to->first, to->second));
}

ToolResult scroll(const Call& call) {
  const json::Value* amount = json::member(call.input, "amount");
  if (!amount || !amount->is_number_integer()) return ToolResult::error_static("Missing `amount`.");
  auto x = arg_number(call.input, "x");
  if (!x) return x.error();
  auto y = arg_number(call.input, "y");
  if (!y) return y.error();
  const auto notches = amount->is_number_unsigned() ? static_cast<std::int32_t>(amount->get<std::uint64_t>())
                                                    : static_cast<std::int32_t>(amount->get<std::int64_t>());
  return result_from_computer(computer::scroll(*x, *y, notches));
}

ToolResult type_text(const Call& call) {
  auto text = arg_string(call.input, "text");
  if (!text) return text.error();
  return result_from_computer(computer::type_text(*text));
}

ToolResult press_keys(const Call& call) {
  auto keys = arg_string(call.input, "keys");
  if (!keys) return keys.error();
  return result_from_computer(computer::press_keys(*keys));
}

ToolResult list_windows(const Call&) {
  const auto windows = computer::list_windows();
  std::string lines;
  for (const std::string& line : format_window_list(windows)) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return ToolResult::ok(fmt::format("{} windows", windows.size()), std::move(lines));
}

ToolResult focus_window(const Call& call) {
  auto query = arg_string(call.input, "query");
  if (!query) return query.error();
  return result_from_computer(computer::focus_window(*query));
}

ToolResult open(const Call& call) {
  auto target = arg_string(call.input, "target");
  if (!target) return target.error();
  return result_from_computer(computer::open(open_target(*target, call.workdir), opt_string(call.input, "args")));
}

}  // namespace arms
}  // namespace qelt::tools
