// The changes page: every file the agent changed in the current thread, with its line counts,
// its diff and Undo; and the cached change summary behind it.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "app/md.h"
#include "app/pages.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/text.h"
#include "os/files.h"
#include "os/paths.h"
#include "state/clock.h"
#include "tools/code/changes.h"
#include "tools/code/diff.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::app {

namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

constexpr std::uint8_t ICON_BACK = 29;
constexpr std::uint8_t ICON_UNDO = 64;
constexpr std::uint8_t ICON_CLOSED = 25;
constexpr std::uint8_t ICON_OPEN = 27;
// Summaries are reused for at most 1499 ms per thread. After that, every changed file is read
// again.
constexpr std::uint64_t CACHE_MS = 1'499;

// A whole file as UTF-8 text; empty when it cannot be read or is not UTF-8.
std::string read_text(const std::string& path) {
  auto bytes = os::read_file(os::path_from_utf8(path));
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// A change with no recorded original counts as a new file. Its old text is empty, so all its lines
// count as added.
std::string old_text_of(const Change& c) { return c.original ? read_text(*c.original) : std::string(); }

// The row and Undo ids are keyed by the display-safe path, not the row's position, so hover and
// clicks stay with their file as the list changes.
void change_row(App& app, Ui& ui, const ChangeSummary& row, const std::string& thread,
                const std::filesystem::path& folder) {
  const std::string& path = row.change.path;
  const std::string key = display_safe(path);
  const ui::Id id = ui::key_pair_id("chg", key);
  const ui::Id undo = ui::key_pair_id("undo", key);
  const bool open = app.open_changes.contains(path);
  const float h = hover(ui, id);

  NodeStyle line = NodeStyle::row();
  line.width = SizeMode::fill();
  line.gap = 12;
  line.cross_align = ui::CrossAlign::Center;
  ui.node(line, [&](Ui& l) {
    NodeStyle button = NodeStyle::row();
    button.id = id;
    button.width = SizeMode::fill();
    button.height = SizeMode::fixed(34);
    button.padding = {10, 0, 10, 0};
    button.gap = 12;
    button.cross_align = ui::CrossAlign::Center;
    button.hit = ui::HitKind::Normal;
    button.cursor = ui::Cursor::Hand;
    l.node(button, [&](Ui& b) {
      b.paint(fill(lift(colors::CARD, h, 7, 7, 9), 6));
      b.paint_over(outline(colors::HAIRLINE, 6));
      b.icon(open ? ICON_OPEN : ICON_CLOSED, 13, colors::FAINT);
      add_text(b, shown_change_path(path, folder),
               text_style(colors::TEXT, 12, 1.5f, 400, ui::FontFamily::Mono, false), SizeMode::fill());
      // The "new" tag marks a change with no recorded original.
      if (!row.change.original)
        add_text(b, "new", text_style(colors::AMBER, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false), SizeMode::content());
      add_text(b, fmt::format("+{}", row.lines_added),
               text_style(rgb(159, 212, 159), 11.5f, 1.5f, 400, ui::FontFamily::Mono, false), SizeMode::content());
      add_text(b, fmt::format("\u2212{}", row.lines_removed),
               text_style(rgb(232, 154, 154), 11.5f, 1.5f, 400, ui::FontFamily::Mono, false), SizeMode::content());
    });
    // Resetting the cache makes the next summary read the changes again instead of showing the
    // undone row for up to 1499 ms.
    if (text_button(l, undo, ICON_UNDO, "Undo")) {
      undo_recorded_change(thread, row.change);
      app.changes_cache.reset();
    }
  });
  // `open` was read before this toggle, so this frame still draws the diff by the earlier state. A
  // click shows its effect from the next frame.
  if (ui.window->response(id).clicked) {
    if (open) app.open_changes.erase(path);
    else app.open_changes.insert(path);
  }
  if (open) {
    // While a row is open, both texts are read and the diff is recomputed on every frame.
    const std::string diff = code::unified_diff(old_text_of(row.change), read_text(path), path);
    md::diff_block(ui, diff);
  }
}

}  // namespace

// Drops the working folder's leading components from the path, one by one, skipping empty and "."
// parts. For example, folder a/b and path a/b/src/x.cpp give src/x.cpp. The path comes back
// unchanged when it lies outside the folder, when the folder has no named parts, or when nothing
// follows the folder.
std::string shown_change_path(std::string_view path, const std::filesystem::path& folder) {
  const std::filesystem::path p = os::path_from_utf8(path);
  auto skip = [](const std::filesystem::path& c) { return c.empty() || c == "."; };
  auto pi = p.begin();
  bool any = false;
  for (const std::filesystem::path& f : folder) {
    if (skip(f)) continue;
    while (pi != p.end() && skip(*pi)) ++pi;
    if (pi == p.end() || *pi != f) return std::string(path);
    ++pi;
    any = true;
  }
  if (!any) return std::string(path);
  std::filesystem::path rest;
  for (; pi != p.end(); ++pi)
    if (!skip(*pi)) rest /= *pi;
  if (rest.empty()) return std::string(path);
  return os::display_path(rest);
}

void undo_recorded_change(std::string_view thread, const Change& change) {
  // A name that was not valid UTF-8 is recorded with U+FFFD in its place and no longer names the
  // changed file: undoing it would delete or write another path. Such an entry is left alone.
  if (change.path.find("\xEF\xBF\xBD") != std::string::npos) return;
  (void)code::undo_change(thread, os::path_from_utf8(change.path));
}

std::vector<ChangeSummary> App::summarize_changes() {
  if (!current_thread) return {};
  const std::uint64_t now = clock::read_now_ms();
  // `now - made` is unsigned. A cache made for another thread, or older than `CACHE_MS`, is
  // rebuilt.
  if (changes_cache && changes_cache->thread == *current_thread && now - changes_cache->made <= CACHE_MS)
    return changes_cache->rows;
  std::vector<ChangeSummary> rows;
  for (Change& c : code::load_changes(*current_thread)) {
    const code::LineCounts counts = code::line_counts(old_text_of(c), read_text(c.path));
    rows.push_back(ChangeSummary{std::move(c), counts.added, counts.removed});
  }
  // The cache keeps its own copy of the rows, and the caller gets the returned one.
  changes_cache = ChangesCache{*current_thread, now, rows};
  return rows;
}

void changes_page_view(App& app, Ui& ui) {
  const std::vector<ChangeSummary> rows = app.summarize_changes();
  const std::string thread = app.current_thread.value_or(std::string());
  std::filesystem::path folder;
  {
    // The lock is held only to read the working folder. An unknown thread leaves `folder` empty,
    // and paths are then shown whole.
    std::lock_guard lock(app.shared->mutex);
    if (const Thread* t = app.shared->find_thread(thread)) folder = t->workdir;
  }

  const ui::Id area = ui::child_id(ui.current_node().id, "changes");
  ui::wheel_delta(ui, area);
  ui.node(page_scroller(area), [&](Ui& u) {
    NodeStyle pad = NodeStyle::column();
    pad.width = SizeMode::fill();
    pad.padding = {40, 34, 40, 36};
    pad.cross_align = ui::CrossAlign::Center;
    u.node(pad, [&](Ui& p) {
      NodeStyle column = NodeStyle::column();
      column.width = SizeMode::fill();
      column.max_width = 980;
      column.gap = 14;
      p.node(column, [&](Ui& c) {
        if (text_button(c, ui::child_id(c.current_node().id, "changes-back"), ICON_BACK, "Back to the thread"))
          app.changes_page = false;
        c.space(0, 14);
        NodeStyle header = NodeStyle::row();
        header.width = SizeMode::fill();
        header.padding = {0, 0, 0, 14};
        header.gap = 14;
        header.cross_align = ui::CrossAlign::End;
        c.node(header, [&](Ui& hd) {
          NodeStyle titles = NodeStyle::column();
          titles.width = SizeMode::fill();
          titles.gap = 8;
          hd.node(titles, [&](Ui& t) {
            add_text(t, "Changes", text_style(colors::TEXT, 38, 1.5f, 400, ui::FontFamily::Serif, false),
                     SizeMode::content());
            std::string summary = "QELT hasn't changed any files in this thread.";
            if (!rows.empty()) {
              // Added and removed lines are summed across every changed file for the header line.
              std::uint64_t added = 0, removed = 0;
              for (const ChangeSummary& r : rows) {
                added += r.lines_added;
                removed += r.lines_removed;
              }
              summary = fmt::format(
                  "{} file{} changed in this thread, +{} \u2212{}, compared with how they were before QELT touched "
                  "them.",
                  rows.size(), rows.size() == 1 ? "" : "s", added, removed);
            }
            add_text(t, summary, text_style(colors::MUTED, 13.5f, 1.55f, 400, ui::FontFamily::Sans, true),
                     SizeMode::fill());
          });
          // The button is built only when there are rows, because `&&` stops at an empty list.
          // Undo all walks this frame's snapshot of the rows and then drops the cache.
          if (!rows.empty() &&
              text_button(hd, ui::child_id(hd.current_node().id, "undo-all"), ICON_UNDO, "Undo all")) {
            for (const ChangeSummary& r : rows) undo_recorded_change(thread, r.change);
            app.changes_cache.reset();
          }
        });
        // Each row is drawn from the same snapshot as the header, so its totals and the rows agree
        // within a frame.
        for (const ChangeSummary& r : rows) change_row(app, c, r, thread, folder);
      });
    });
  });
  ui::scrollbar(ui, area);
}

}  // namespace qelt::app
