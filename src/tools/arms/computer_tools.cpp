// Arms of the computer-use tools: the screenshot, the pointer and keyboard, and the windows.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "computer/capture.h"
#include "computer/input.h"
#include "computer/uia.h"
#include "computer/windows.h"
#include "os/files.h"
#include "tools/arms/crew_lines.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"
#include "tools/procs/cap_output.h"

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

// The `element` of act: a count is that number, any other number 0; a text trimmed and without
// its outer brackets that reads as an unsigned number is that number, else the text as given is
// a name.
std::optional<uia::ElementRef> element_ref(const json::Value* element) {
  if (!element) return std::nullopt;
  if (element->is_number_unsigned()) return uia::Number{element->get<std::uint64_t>()};
  if (element->is_number_integer()) return uia::Number{static_cast<std::uint64_t>(std::max<std::int64_t>(element->get<std::int64_t>(), 0))};
  if (element->is_number()) return uia::Number{0};
  if (!element->is_string()) return std::nullopt;
  const std::string& raw = element->get_ref<const std::string&>();
  std::string_view s = text::trim(raw);
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t n = 0;
  const bool digits = !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size()) return uia::Number{n};
  }
  return uia::Name{raw};
}

}  // namespace

namespace arms {

ToolResult look(const Call& call) {
  const std::uint64_t max = opt_count(call.input, "max").value_or(150);
  auto r = uia::look(opt_string(call.input, "window"), opt_string(call.input, "find"), max);
  if (!r) return ToolResult::error(r.error());
  return ToolResult::ok(fmt::format("{} elements", r->shown), cap_output(r->text));
}

ToolResult act(const Call& call) {
  const auto element = element_ref(json::member(call.input, "element"));
  if (!element) return ToolResult::error_static("Missing `element`: its number from look, or its exact name.");
  auto action = arg_string(call.input, "action");
  if (!action) return action.error();
  auto r = uia::act(*element, *action, opt_string(call.input, "text"));
  if (!r) return ToolResult::error(r.error());
  const std::size_t cut = r->find(" [");
  return ToolResult::ok(cut == std::string::npos ? *r : r->substr(0, cut), *r);
}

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
