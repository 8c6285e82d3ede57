// The composer: the request field, the send / stop button and, in the full window, the toolbar
// with the mode word, the working folder and the thread's running cost. It sends the trimmed
// text to the current thread (or a new one) and keeps the text whenever no turn took it.
#include "app/composer.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "agent/tool_round.h"
#include "agent/tray_link.h"
#include "agent/turn_loop.h"
#include "app/app.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/view_parts.h"
#include "app/widgets.h"
#include "base/text.h"
#include "os/platform_text.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/text_field.h"
#include "toolkit/widgets/tooltip.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

constexpr ui::gfx::Color INK = rgb(9, 9, 11);             // the window background, dark marks
constexpr ui::gfx::Color AMBER_HOVER = rgb(245, 204, 136);

// The card's gradient: from a quarter of the way towards the hovered fill at the top down to the
// card colour.
ui::gfx::Paint card_gradient() {
  ui::gfx::Linear g;
  g.stops = {{0, 0.0853f, 0.0853f, 0.1029f, 1}, {1, 20 / 255.0f, 20 / 255.0f, 24 / 255.0f, 1}};
  g.x0 = 0, g.y0 = 0, g.x1 = 0, g.y1 = 1;
  return g;
}

// The 26-DIP toolbar chip (mode word, working folder): a clickable row sized to its content.
NodeStyle chip(Id id) {
  NodeStyle s = clickable_row(id);
  s.height = SizeMode::fixed(26);
  s.padding = {9, 0, 9, 0};
  s.gap = 6;
  s.cross_align = ui::CrossAlign::Center;
  return s;
}

ui::TextStyle chip_text(ui::gfx::Color color, std::uint16_t weight) {
  return text_style(color, 12, 1.5f, weight, ui::FontFamily::Sans, false);
}

// Calls f with the current thread (nullptr when there is none or it left the list) under the
// shared lock.
template <class F>
auto with_current_thread(App& app, F&& f) {
  std::lock_guard lock(app.shared->mutex);
  Thread* t = app.current_thread ? app.shared->find_thread(*app.current_thread) : nullptr;
  return f(t);
}

void mode_word(App& app, Ui& ui, Id bar) {
  const Id id = ui::child_id(bar, "mode-word");
  const ModeLook look = mode_look(app.settings.mode);
  report_button(ui, id, fmt::format("Mode: {}", look.label));
  const float h = hover(ui, id);
  ui.node(chip(id), [&](Ui& u) {
    u.paint(fill(with_alpha(colors::HOVER_FILL, 0.55f + 0.45f * h), 6));
    u.paint_over(outline(with_alpha(colors::TEXT, 0.08f + 0.07f * h), 6));
    u.node(fixed_box(6, 6), [&](Ui& d) { d.paint(fill(look.amber ? colors::AMBER : colors::MUTED, 3)); });
    u.text(look.label, chip_text(mix(colors::MUTED, colors::TEXT, h), 500));
  });
  ui::tooltip(ui, id, look.tooltip);
  if (ui.window->response(id).clicked) {
    app.settings.mode = next_mode(app.settings.mode);
    Settings::save(app.settings);
  }
}

void folder_chip(App& app, Ui& ui, Id bar) {
  const Id id = ui::child_id(bar, "folder");
  const std::filesystem::path folder =
      with_current_thread(app, [&](Thread* t) { return t ? t->workdir : app.settings.workdir; });
  const std::string whole = display_safe(folder.string());
  report_button(ui, id, fmt::format("Working folder {}", whole));
  const float h = hover(ui, id);
  ui.node(chip(id), [&](Ui& u) {
    if (h > 0.01f) u.paint(fill(with_alpha(colors::HOVER_FILL, h), 6));
    u.icon(0, 13, mix(colors::FAINT, colors::AMBER, h));
    u.text(folder_label(folder), chip_text(mix(colors::MUTED, colors::TEXT, h), 400));
  });
  ui::tooltip(ui, id, fmt::format("{}  ·  click to change the folder new threads work in", whole));
  if (ui.window->response(id).clicked) app.folder_edit = whole;
}

void folder_field(App& app, Ui& ui, Id bar) {
  const Id id = ui::child_id(bar, "folder-field");
  ui::TextFieldOptions o;
  o.placeholder = std::string(os::platform_texts().folder_placeholder);
  o.width = SizeMode::fixed(300);
  o.height = 26;
  o.monospace = true;  // the field's small text: paths are set in the monospaced family
  o.flat = true;
  const ui::TextFieldOutcome r = ui::text_field(ui, id, *app.folder_edit, o);
  if (!r.focused && !r.gained_focus) ui.window->focus = id;  // the open field keeps the keys
  if (r.submitted) {
    if (auto chosen = chosen_folder(*app.folder_edit)) {
      app.settings.workdir = std::move(*chosen);
      Settings::save(app.settings);
      app.focus_composer = true;
      app.folder_edit.reset();
    }
  } else if (r.cancelled) {
    app.folder_edit.reset();
  }
}

void cost(App& app, Ui& ui) {
  const std::optional<std::string> text =
      with_current_thread(app, [](Thread* t) { return t ? cost_text(t->usage) : std::nullopt; });
  if (!text) return;
  ui.text(*text, text_style(colors::FAINT, 11, 1.5f, 400, ui::FontFamily::Mono, false));
  ui.space(6, 0);
}

void toolbar(App& app, Ui& ui, bool& send) {
  NodeStyle row = NodeStyle::row();
  row.width = SizeMode::fill(1);
  row.height = SizeMode::fixed(32);
  row.gap = 6;
  row.cross_align = ui::CrossAlign::Center;
  ui.node(row, [&](Ui& u) {
    const Id bar = u.current_node().id;
    mode_word(app, u, bar);
    if (app.folder_edit) folder_field(app, u, bar);
    else folder_chip(app, u, bar);
    u.fill();
    cost(app, u);
    send_controls(app, u, send);
  });
}

// Sends the typed text: to the current thread, or to a new one put in front.
void send_composed(App& app) {
  // 1-2. Nothing to send, or a turn runs: the text stays as typed.
  const std::string text(text::trim(app.composer_text));
  if (text.empty() || agent::is_run_active(*app.shared)) return;
  // 3-4. The current thread while it is still in the list, else a new one in front.
  std::optional<std::string> id = with_current_thread(app, [](Thread* t) {
    return t ? std::optional<std::string>(t->id) : std::nullopt;
  });
  if (!id) {
    Thread made = Thread::create(app.settings.workdir);
    id = made.id;
    app.shared->add_thread_in_front(std::move(made), app.hwnd);
  }
  app.current_thread = id;
  app.follow_bottom = true;
  // 5-6. The text goes only once the thread holds the message.
  const agent::StartOutcome outcome = agent::start_turn(app.shared, app.hwnd, *id, text, text, app.settings);
  if (!keeps_text(outcome)) app.composer_text.clear();
  // 7. The compact window grows to show the conversation.
  if (winctl::COMPACT.load()) winctl::post_to_tray(winctl::TrayMessage::Mini, 1);
}

}  // namespace

float centre_side_padding(float width) { return width < 600 ? 16 : width < 860 ? 24 : 40; }

std::optional<std::string> cost_text(const Usage& usage) {
  if (usage.output == 0) return std::nullopt;
  const double usd = agent::thread_spend(usage);
  return usd < 0.01 ? fmt::format("${:.3f}", usd) : fmt::format("${:.2f}", usd);
}

std::string folder_label(const std::filesystem::path& folder) {
  // The last named component; "." steps are skipped, ".." or a bare root names none.
  std::optional<std::filesystem::path> last;
  for (const std::filesystem::path& part : folder.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == "..") return display_safe(folder.string());
  return display_safe(last->string());
}

std::optional<std::filesystem::path> chosen_folder(std::string_view typed) {
  const std::string_view trimmed = text::trim(typed);
  if (trimmed.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path given(trimmed);
  if (!std::filesystem::is_directory(given, ec)) return std::nullopt;
  // Saved absolute: the next start may run in another current folder.
  std::filesystem::path whole = std::filesystem::absolute(given, ec);
  if (ec) return std::nullopt;
  // Written without "." and ".." steps and a trailing separator when that still names the same
  // folder (through a link, ".." may not).
  std::filesystem::path tidy = whole.lexically_normal();
  if (!tidy.has_filename() && tidy.has_relative_path()) tidy = tidy.parent_path();
  if (std::filesystem::equivalent(tidy, whole, ec) && !ec) return tidy;
  return whole;
}

bool keeps_text(agent::StartOutcome outcome) {
  switch (outcome) {
    case agent::StartOutcome::Started:
    case agent::StartOutcome::NeedsSignIn:
      return false;
    case agent::StartOutcome::Busy:
    case agent::StartOutcome::NoThread:
      return true;
  }
  return true;
}

ModeLook mode_look(Mode mode) {
  switch (mode) {
    case Mode::Full:
      return {"Full control", "Runs commands, edits files, uses your apps", true};
    case Mode::Sandbox:
      return {"Sandbox", "Reads and looks, changes nothing", false};
    case Mode::Chat:
      return {"Chat", "Talks only", false};
  }
  return {"Full control", "Runs commands, edits files, uses your apps", true};
}

Mode next_mode(Mode mode) {
  switch (mode) {
    case Mode::Full:
      return Mode::Sandbox;
    case Mode::Sandbox:
      return Mode::Chat;
    case Mode::Chat:
      return Mode::Full;
  }
  return Mode::Full;
}

void App::composer_dock(Ui& ui, bool compact) {
  NodeStyle dock = NodeStyle::column();
  dock.width = SizeMode::fill(1);
  dock.cross_align = ui::CrossAlign::Center;
  if (!compact) {
    const float side = centre_side_padding(ui.viewport[0]);
    dock.padding = {side, 0, side, 26};
  }
  ui.node(dock, [&](Ui& u) {
    NodeStyle inner = NodeStyle::column();
    inner.width = SizeMode::fill(1);
    if (!compact) inner.max_width = 760;
    inner.gap = 10;
    u.node(inner, [&](Ui& in) { composer_view(in, compact); });
  });
}

void App::composer_view(Ui& ui, bool compact) {
  const bool running = agent::is_run_active(*shared);
  const Id field_id = ui::key_id("composer");
  const bool has_focus = ui.window->focus == field_id;
  const float ring_target = has_focus || !composer_text.empty() ? 1.0f : 0.0f;
  const float r = ui.spring(ui::key_index_id("composer-ring", 0), ring_target, ring_target, 20, 1);
  bool send = false;  // asked by Enter in the field or by the send button

  NodeStyle card = NodeStyle::column();
  card.width = SizeMode::fill(1);
  card.padding = compact ? std::array<float, 4>{16, 4, 12, 4} : std::array<float, 4>{16, 12, 12, 10};
  card.gap = 6;
  ui.node(card, [&](Ui& c) {
    if (!compact) {
      c.paint(ui::cmd::FillRect{card_gradient(), 14, 0});
      c.paint_over(outline(mix(with_alpha(colors::TEXT, 0.15f), with_alpha(colors::AMBER, 0.52f), r), 14));
    }
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    row.gap = 10;
    row.cross_align = ui::CrossAlign::Center;
    c.node(row, [&](Ui& u) {
      ui::TextFieldOptions o;
      o.placeholder = running                ? "QELT is working. Esc stops it."
                      : !current_thread      ? "Ask QELT to do something on this computer…"
                                             : "Reply, or ask for something else";
      o.width = SizeMode::fill(1);
      o.height = compact ? 36 : 42;
      o.flat = true;
      o.bare = true;
      if (ui::text_field(u, field_id, composer_text, o).submitted) send = true;
      if (compact) send_controls(*this, u, send);
    });
    if (!compact) toolbar(*this, c, send);
  });
  if (send) send_composed(*this);
}

void send_controls(App& app, Ui& ui, bool& send_requested) {
  const bool running = agent::is_run_active(*app.shared);
  const bool blank = text::trim(app.composer_text).empty();
  const Id id = ui::child_id(ui.current_node().id, "send");
  report_button(ui, id, running ? "Stop" : "Send");
  const float h = hover(ui, id);
  const float lit = running || !blank ? 1.0f : 0.0f;
  const float l = ui.spring(ui::child_id(id, "lit"), lit, lit, 34, 1);
  NodeStyle button = clickable_row(id);
  button.width = SizeMode::fixed(32);
  button.height = SizeMode::fixed(32);
  button.main_align = ui::MainAlign::Center;
  button.cross_align = ui::CrossAlign::Center;
  ui.node(button, [&](Ui& u) {
    u.paint(fill(mix(mix(colors::HOVER_FILL, colors::AMBER, l), AMBER_HOVER, h * l), 8));
    if (l < 0.5f) u.paint_over(outline(colors::HAIRLINE, 8));
    if (running) u.node(fixed_box(9, 9), [](Ui& m) { m.paint(fill(INK, 2)); });
    else u.icon(31, 15, mix(colors::FAINT, INK, l));
  });
  ui::tooltip(ui, id, running ? "Stop  Esc" : "Send  Enter");
  if (!ui.window->response(id).clicked) return;
  if (running) agent::request_stop(*app.shared);
  else if (!blank) send_requested = true;
}

}  // namespace qelt::app
