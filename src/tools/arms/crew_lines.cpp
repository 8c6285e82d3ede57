/*
 * Turns the delegate tool's JSON task list into crew tasks, and renders crew reports and window
 * descriptions as one string per entry. The three functions share no state and can be called in
 * any order. Each output vector keeps the order of its input.
 */
#include "tools/arms/crew_lines.h"

#include <fmt/format.h>

#include "base/text.h"

namespace qelt::tools {

std::vector<crew::CrewTask> parse_delegate_tasks(const json::Value& tasks) {
  std::vector<crew::CrewTask> out;
  if (!tasks.is_array()) return out;
  for (const auto& e : tasks) {
    if (!e.is_object()) continue;
    auto title = e.find("title");
    auto brief = e.find("brief");
    // An element that lacks either field, or holds a non-string in it, is skipped on its own; the
    // rest of the list still parses.
    if (title == e.end() || !title->is_string() || brief == e.end() || !brief->is_string()) continue;
    out.push_back({title->get<std::string>(), brief->get<std::string>()});
  }
  return out;
}

std::vector<std::string> format_crew_report(const std::vector<crew::CrewReport>& reports) {
  std::vector<std::string> out;
  out.reserve(reports.size());
  for (const auto& r : reports)
    out.push_back(fmt::format("## {} ({}, {} steps, ${:.3f})\n\n{}", r.title, r.done ? "done" : "not finished",
                              r.calls, r.spend, text::trim(r.report)));
  return out;
}

std::vector<std::string> format_window_list(const std::vector<computer::WindowInfo>& windows) {
  std::vector<std::string> out;
  out.reserve(windows.size());
  for (const auto& w : windows)
    out.push_back(fmt::format("{} — {}  [{}, {}, {}×{}]{}", w.title, w.app, w.x, w.y, w.width, w.height,
                              w.minimized ? " minimized" : ""));
  return out;
}

}  // namespace qelt::tools
