/*
 * Draws the board page: the thread's page captures as cards in two sections, References and
 * Checks, each filled from the captures list read back to front. Each card has a screenshot tile
 * that steps to the next shot on click, a caption with the title and a shot counter, the address
 * that opens on a background thread, and colour swatches with a fonts line. Ids and image keys are
 * SipHash tuples, so the same card gets the same ids every frame. Screenshots are decoded lazily
 * within the per-frame budget `app.board_loads_left`. Their sizes stay in `app.board_images`, and
 * the shot picked per (thread, index) stays in `app.board_map`.
 */
#include "app/board.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/palette.h"
#include "app/text_nodes.h"
#include "app/widgets.h"
#include "base/siphash.h"
#include "computer/windows.h"
#include "design/images.h"
#include "os/files.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/widgets/tooltip.h"

namespace qelt::app {

using ui::Id;
using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

namespace {

constexpr std::uint8_t ICON_BACK = 29;
// The tile's height as a share of the card width: a 320-wide card gets a 200-tall tile.
constexpr float TILE_RATIO = 0.625f;

const ui::TextStyle PAGE_TITLE = text_style(colors::TEXT, 38, 1.5f, 400, ui::FontFamily::Serif, false);
const ui::TextStyle SUBTITLE = text_style(colors::MUTED, 13.5f, 1.55f, 400, ui::FontFamily::Sans, true);
const ui::TextStyle SECTION_LABEL = text_style(colors::MUTED, 12.5f, 1.5f, 600, ui::FontFamily::Sans, false);
const ui::TextStyle SECTION_COUNT = text_style(colors::FAINT, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false);
const ui::TextStyle CARD_TITLE = text_style(colors::TEXT, 13, 1.5f, 600, ui::FontFamily::Sans, false);
const ui::TextStyle COUNTER = text_style(colors::FAINT, 10.5f, 1.5f, 400, ui::FontFamily::Mono, false);
const ui::TextStyle FONTS_LINE = text_style(colors::MUTED, 11, 1.5f, 400, ui::FontFamily::Mono, false);
const ui::TextStyle EMPTY_TEXT = text_style(colors::FAINT, 13, 1.55f, 400, ui::FontFamily::Sans, true);
constexpr ui::gfx::Color PLACEHOLDER = rgb(20, 20, 24);

// A tuple hashed as the board names things: each text followed by 0xFF, each number as 8
// little-endian bytes.
class Tuple {
 public:
  // The 0xFF after each text keeps neighbouring texts apart, so ("ab", "c") and ("a", "bc") feed
  // different bytes to the hasher.
  Tuple& text(std::string_view s) {
    h_.write(s);
    const std::uint8_t end = 0xFF;
    h_.write(&end, 1);
    return *this;
  }
  Tuple& number(std::uint64_t n) {
    h_.write_u64(n);
    return *this;
  }
  std::uint64_t finish() const { return h_.finish(); }

 private:
  siphash::Hasher13 h_;
};

std::string_view strip_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

// Adds an accessibility entry that gives the widget with `id` a name and role. The remaining
// fields are always the same fixed values.
void report(Ui& ui, std::string name, Id id, ui::A11yRole role) {
  ui.a11y.push_back(ui::A11yNode{std::move(name), std::nullopt, id, 0, 0, 1, ui::kNotToggle, role});
}

// Reads and decodes one screenshot within the frame's budget: queues its upload and records its
// size, (0, 0) when it cannot be read or decoded.
std::pair<std::uint32_t, std::uint32_t> load_shot(App& app, Ui& ui, const std::filesystem::path& path,
                                                  std::uint64_t key) {
  // The budget is spent before reading, so an unreadable file uses it too. Callers check that it
  // is above zero first, because it is unsigned.
  --app.board_loads_left;
  std::pair<std::uint32_t, std::uint32_t> size{0, 0};
  if (auto bytes = os::read_file(path))
    if (auto image = design::decode_png(*bytes, BOARD_IMAGE_WIDTH)) {
      size = {image->width, image->height};
      ui.uploads.push_back({key, image->width, image->height, std::move(image->pixels)});
    }
  // A failure is stored as (0, 0). shot_image only decodes a known key again when its width is
  // above zero, so a bad file is not retried every frame.
  app.board_images[key] = size;
  return size;
}

// The screenshot inside a tile: decoded on first sight (and again when the graphics context has
// let it go), drawn from the image cache, a placeholder until then.
void shot_image(BoardContext& ctx, Ui& ui, const std::filesystem::path& path) {
  App& app = ctx.app;
  const std::uint64_t key = board_picture_key(path);
  // Without an `image_cached` callback, nothing counts as cached, and a dropped image is never
  // decoded again.
  const bool can_tell = static_cast<bool>(ui.image_cached);
  const bool cached = can_tell && ui.image_cached(key);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (auto found = app.board_images.find(key); found != app.board_images.end()) {
    size = found->second;
    // Dropped from the context's cache (a trim, a lost device): decoded again, within the budget.
    if (size->first > 0 && can_tell && !cached && !upload_queued(ui, key)) {
      if (app.board_loads_left > 0) size = load_shot(app, ui, path, key);
      else ui.repaint_after_at_most(0);
    }
  } else if (app.board_loads_left > 0) {
    size = load_shot(app, ui, path, key);
  } else {
    // An unseen shot with no budget left waits for the next frame, which is requested immediately.
    ui.repaint_after_at_most(0);
  }

  const float card = ctx.card_width;
  const bool known = size && size->first > 0;
  // Unknown or failed sizes get the default box, card by card × 0.625.
  const auto [w, h] = known ? shot_box(size->first, size->second, card) : std::array<float, 2>{card, card * TILE_RATIO};
  NodeStyle node = fixed_box(w, h);
  node.cross_align = ui::CrossAlign::Stretch;
  ui.node(node, [&](Ui& u) {
    // The image is drawn only when the context still holds it or its upload is queued this frame.
    // Otherwise the placeholder fill shows.
    if (known && (cached || upload_queued(u, key))) u.paint(ui::cmd::Image{key, 0, 1});
    else u.paint(fill(PLACEHOLDER, 0));
    u.paint_over(outline(colors::HAIRLINE, 0));
  });
}

void swatch(Ui& ui, Id id, std::string_view entry, std::uint32_t v) {
  NodeStyle s = fixed_box(18, 18);
  s.id = id;
  s.hit = ui::HitKind::Normal;
  ui.node(s, [&](Ui& u) {
    // `v` is 0xRRGGBB, so 0x336699 paints rgb(51, 102, 153).
    u.paint(fill(rgb((v >> 16) & 255, (v >> 8) & 255, v & 255), 0));
    u.paint_over(outline(colors::HAIRLINE, 0));
  });
  ui::tooltip(ui, id, entry);
}

void card(BoardContext& ctx, Ui& ui, std::uint64_t index) {
  App& app = ctx.app;
  const Capture& capture = ctx.captures[index];
  const float width = ctx.card_width;
  NodeStyle column;
  column.width = SizeMode::fixed(width);
  column.gap = 10;
  column.cross_align = ui::CrossAlign::Stretch;
  ui.node(column, [&](Ui& c) {
    // At least 1, so the modulo below is defined for a capture without shots.
    const std::uint64_t n = std::max<std::uint64_t>(capture.shots.size(), 1);
    const auto choice = std::make_pair(ctx.thread_id, index);
    const auto chosen = app.board_map.find(choice);
    // The stored count is taken modulo the shot count: a stored 5 with 3 shots shows shot index 2.
    // Storing shown + 1 on a click therefore wraps back to the first shot.
    const std::uint64_t shown = (chosen == app.board_map.end() ? 0 : chosen->second) % n;

    const Id tile_id = board_tile_id(ctx.thread_id, index);
    // The click comes from the window's responses for this id before the tile is built. The shot
    // shown this frame is still the old one, and the new choice appears next frame.
    const bool tile_clicked = c.window->response(tile_id).clicked;
    report(c, "Next screenshot", tile_id, ui::A11yRole::Button);
    NodeStyle tile = fixed_box(width, TILE_RATIO * width);
    tile.id = tile_id;
    tile.cross_align = ui::CrossAlign::Center;
    tile.hit = ui::HitKind::Normal;
    tile.cursor = ui::Cursor::Hand;
    c.node(tile, [&](Ui& t) {
      t.paint(fill(colors::RAIL, 0));
      if (!capture.shots.empty()) shot_image(ctx, t, capture.shots[shown]);
    });
    if (tile_clicked) app.board_map[choice] = shown + 1;

    NodeStyle caption = NodeStyle::row();
    caption.width = SizeMode::fill(1);
    caption.gap = 10;
    caption.cross_align = ui::CrossAlign::Center;
    c.node(caption, [&](Ui& r) {
      NodeStyle title;
      title.clip = 0.0f;
      title.width = SizeMode::fill(1);
      title.shrink = true;
      r.add_text_node(title, display_safe(card_title(capture)), CARD_TITLE);
      const std::string name = capture.shots.empty() ? std::string() : shot_name(capture.shots[shown]);
      // Reads like "home page  2/3". With no shots it becomes "  1/1".
      add_text(r, name + "  " + std::to_string(shown + 1) + "/" + std::to_string(n), COUNTER, SizeMode::content());
    });

    const Id link_id = board_link_id(ctx.thread_id, index);
    const ui::Response link = c.window->response(link_id);
    report(c, display_safe(capture.url), link_id, ui::A11yRole::Link);
    NodeStyle address = NodeStyle::row();
    address.id = link_id;
    address.cross_align = ui::CrossAlign::Center;
    address.hit = ui::HitKind::Normal;
    address.cursor = ui::Cursor::Hand;
    c.node(address, [&](Ui& a) {
      ui::TextStyle style = text_style(link.hovered ? colors::AMBER : colors::FAINT, 11, 1.5f, 400, ui::FontFamily::Mono, false);
      add_text(a, capture.url, style, SizeMode::content());
    });
    // Opening runs on a detached thread, so the frame is not held up by computer::open.
    if (link.clicked) open_in_background(capture.url);

    NodeStyle palette = NodeStyle::row();
    palette.width = SizeMode::fill(1);
    palette.gap = 4;
    palette.cross_align = ui::CrossAlign::Center;
    c.node(palette, [&](Ui& p) {
      for (const std::string& entry : capture.palette)
        if (auto v = palette_colour(entry)) swatch(p, board_swatch_id(ctx.thread_id, index, entry), entry, *v);
      p.space(8, 0);
      NodeStyle fonts;
      fonts.clip = 0.0f;
      fonts.width = SizeMode::fill(1);
      fonts.shrink = true;
      p.add_text_node(fonts, display_safe(fonts_line(capture.fonts)), FONTS_LINE);
    });
  });
}

void section(BoardContext& ctx, Ui& ui, CapturePurpose purpose, std::string_view label) {
  std::vector<std::uint64_t> picked;
  // Walks indices from last to first. The `i-- > 0` form stops at index 0 without the unsigned
  // index wrapping.
  for (std::size_t i = ctx.captures.size(); i-- > 0;)
    if (ctx.captures[i].purpose == purpose) picked.push_back(i);
  if (picked.empty()) return;
  ui.space(0, 6);
  NodeStyle header = NodeStyle::row();
  header.width = SizeMode::fill(1);
  header.gap = 10;
  header.cross_align = ui::CrossAlign::Center;
  ui.node(header, [&](Ui& h) {
    h.text(label, SECTION_LABEL);
    add_text(h, std::to_string(picked.size()), SECTION_COUNT, SizeMode::content());
  });
  // With two columns, rows take up to two cards: 5 captures give rows of 2, 2 and 1. A single
  // capture still gets a row of 1.
  const std::size_t per_row = ctx.two_columns ? std::min<std::size_t>(picked.size(), 2) : 1;
  for (std::size_t first = 0; first < picked.size(); first += per_row) {
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    row.gap = 28;
    row.cross_align = ui::CrossAlign::Start;
    ui.node(row, [&](Ui& r) {
      for (std::size_t k = first; k < picked.size() && k < first + per_row; ++k) card(ctx, r, picked[k]);
    });
    ui.space(0, 10);
  }
}

}  // namespace

Id board_tile_id(std::string_view thread_id, std::uint64_t index) {
  // A distinct leading tag per kind keeps the tile, link and swatch ids of one card apart.
  return Tuple().text("tile").text(thread_id).number(index).finish();
}

Id board_link_id(std::string_view thread_id, std::uint64_t index) {
  return Tuple().text("board-link").text(thread_id).number(index).finish();
}

Id board_swatch_id(std::string_view thread_id, std::uint64_t index, std::string_view colour) {
  return Tuple().text("sw").text(thread_id).number(index).text(colour).finish();
}

std::uint64_t board_picture_key(const std::filesystem::path& shot) {
  // The key depends only on the display-safe path, so the same file has one cache entry and one
  // decode across threads and frames.
  return Tuple().text("pic").text(display_safe(shot.native())).finish();
}

std::string card_title(const Capture& capture) {
  if (!capture.title.empty()) return capture.title;
  std::string_view rest = capture.url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  if (std::string_view(capture.url).starts_with("file:")) {
    const std::size_t slash = rest.rfind('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  }
  return std::string(strip_www(rest.substr(0, rest.find_first_of("/?#"))));
}

// Uses the file's stem with hyphens turned into spaces, so "home-page-dark.png" shows as "home
// page dark".
std::string shot_name(const std::filesystem::path& shot) {
  if (!shot.has_filename()) return {};
  std::string name = display_safe(shot.stem().native());
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

std::optional<std::uint32_t> palette_colour(std::string_view entry) {
  // Only a '#' followed by six characters is considered. "#1A2B3C" gives 0x1A2B3C, and any
  // character that is not a hex digit rejects the entry.
  if (entry.size() != 7 || entry[0] != '#') return std::nullopt;
  std::string_view digits = entry.substr(1);
  if (digits[0] == '+') digits.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string fonts_line(const std::vector<std::string>& fonts) {
  std::string out;
  for (const std::string& f : fonts) {
    // Joins the font names with " · ". An empty list gives an empty line.
    if (!out.empty()) out += " \u00b7 ";
    out += f;
  }
  return out;
}

// Scales the shot to the card width, then fits it into the tile's height if it is taller. For a
// 320 card with a 200 tile, 1280×800 gives 320×200, and 1000×2000 gives sh = 640, so the box is
// 100×200. A zero width returns the full tile box and avoids dividing by zero.
std::array<float, 2> shot_box(std::uint32_t w, std::uint32_t h, float card_width) {
  const float tile_h = TILE_RATIO * card_width;
  if (w == 0) return {card_width, tile_h};
  const float sh = static_cast<float>(h) * card_width / static_cast<float>(w);
  if (sh > tile_h) return {tile_h / sh * card_width, tile_h};
  return {card_width, sh};
}

void open_in_background(std::string target) {
  // The target is moved into the thread. The result of computer::open is ignored.
  std::thread([target = std::move(target)] { (void)computer::open(target); }).detach();
}

void App::board_view(BoardContext& ctx, Ui& ui) {
  App& app = ctx.app;
  // The back button keeps its own width in the stretching column.
  const Id back = ui::child_id(ui.current_node().id, "board-back");
  NodeStyle back_row = NodeStyle::row();
  back_row.cross_align = ui::CrossAlign::Start;
  ui.node(back_row, [&](Ui& r) {
    // Clearing `board_page` sends the centre pane back to the conversation on the next frame.
    if (text_button(r, back, ICON_BACK, "Back to the thread")) app.board_page = false;
  });

  NodeStyle header;
  header.width = SizeMode::fill(1);
  header.gap = 6;
  header.cross_align = ui::CrossAlign::Stretch;
  ui.node(header, [](Ui& h) {
    h.text("Board", PAGE_TITLE);
    add_text(h,
             "The real products QELT studied before designing, measured, and how its own work looked each time it "
             "checked.",
             SUBTITLE, SizeMode::fill(1));
  });

  // With no captures at all, the page shows only the hint text and no section headers.
  if (ctx.captures.empty()) {
    ui.space(0, 8);
    add_text(ui,
             "Nothing here yet. Ask QELT to design or restyle something: it looks at real products first, and each "
             "one lands here with its colours and type.",
             EMPTY_TEXT, SizeMode::fill(1));
    return;
  }
  // Each section returns early when no capture has its purpose, so a missing section leaves no
  // header behind.
  section(ctx, ui, CapturePurpose::Reference, "References");
  section(ctx, ui, CapturePurpose::Check, "Checks of QELT's own work");
}

}  // namespace qelt::app
