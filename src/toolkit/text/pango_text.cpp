#include "toolkit/text/pango_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/siphash.h"
#include "base/text.h"
#include "toolkit/text/font_set.h"

namespace qelt::ui::text {

namespace {

constexpr std::uint64_t kSweepEvery = 240;
constexpr double S = PANGO_SCALE;

// The cache key: the text as given (before upper-casing), the style hash and the width limit
// (infinity for none).
struct Key {
  std::string text;
  std::uint64_t hash = 0;
  float limit = 0;
};
struct KeyView {
  std::string_view text;
  std::uint64_t hash = 0;
  float limit = 0;
};

struct KeyHash {
  using is_transparent = void;
  // Looked up for every text node of every frame: the library's fast string hash, mixed with
  // the style hash and the limit.
  std::size_t operator()(const KeyView& k) const {
    std::uint64_t h = std::hash<std::string_view>{}(k.text);
    h ^= k.hash + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= (std::uint64_t{std::bit_cast<std::uint32_t>(k.limit)} + 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
  std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.text, k.hash, k.limit}); }
};
struct KeyEq {
  using is_transparent = void;
  static KeyView view(const Key& k) { return {k.text, k.hash, k.limit}; }
  static KeyView view(const KeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    KeyView x = view(a), y = view(b);
    return x.hash == y.hash && x.limit == y.limit && x.text == y.text;
  }
};

struct Entry {
  PangoLayout* layout = nullptr;
  TextSize size;
  std::uint64_t last = 0;
  bool wrap = false;
  float line_px = 0;   // uniform line height of wrapping text
  float track = 0;     // tracking in DIPs
  // Code point boundaries (given text, laid-out text) when the laid-out text differs from the
  // given one (upper-cased, repaired UTF-8, NULs replaced); empty when they are the same.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> map;
  // Each line and where it is drawn from the text's top left corner: its start (alignment
  // included) and its baseline. Kept so that drawing walks no layout iterator.
  struct Line {
    PangoLayoutLine* line = nullptr;
    double x = 0, baseline = 0;
  };
  std::vector<Line> lines;
};

// Whether two styles have the same layout fields (everything but the colour), floats bit for bit.
bool same_layout_fields(const TextStyle& a, const TextStyle& b) {
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  return a.family == b.family && bits(a.size) == bits(b.size) && a.weight == b.weight &&
         bits(a.tracking) == bits(b.tracking) && a.wrap == b.wrap && a.align == b.align &&
         bits(a.line_height) == bits(b.line_height) && a.uppercase == b.uppercase;
}

// style_hash of the style, remembered for the last few styles: a frame sets most of its texts
// in a handful of styles, and every text node asks at least twice.
std::uint64_t remembered_style_hash(const TextStyle& style) {
  struct Remembered {
    TextStyle style;
    std::uint64_t hash = 0;
  };
  thread_local std::array<Remembered, 8> memo;
  thread_local std::size_t count = 0, next = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (same_layout_fields(memo[i].style, style)) return memo[i].hash;
  const std::uint64_t hash = style_hash(style);
  memo[next] = {style, hash};
  next = (next + 1) % memo.size();
  count = std::min(count + 1, memo.size());
  return hash;
}

KeyView key_of(std::string_view text, const TextStyle& style, std::optional<float> width) {
  std::optional<float> limit = width_limit(width);
  return {text, remembered_style_hash(style), limit ? *limit : std::numeric_limits<float>::infinity()};
}

// Whether the text holds a carriage return that no line feed follows.
bool has_bare_cr(std::string_view text) {
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  return false;
}

// The text handed to Pango: upper-cased when the style asks, ill-formed UTF-8 repaired, and a NUL
// (which would end the text for Pango) or a bare carriage return (which would end its line; only
// a line feed or CR LF does) shown as U+FFFD. Fills `map` when it differs.
std::string shown_text(std::string_view text, bool uppercase,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& map) {
  const bool plain = !uppercase && std::memchr(text.data(), 0, text.size()) == nullptr &&
                     !has_bare_cr(text) && qelt::text::is_valid_utf8(text);
  if (plain) return std::string(text);
  std::string out;
  std::string piece;
  std::size_t i = 0;
  while (i < text.size()) {
    map.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(out.size()));
    char32_t c = qelt::text::next_code_point(text, i);
    if (c == 0 || (c == '\r' && (i == text.size() || text[i] != '\n'))) c = 0xFFFD;
    piece.clear();
    qelt::text::append_utf8(piece, c);
    out += uppercase ? qelt::text::to_upper(piece) : piece;
  }
  map.emplace_back(static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(out.size()));
  return out;
}

std::size_t to_shown(const Entry& e, std::size_t offset) {
  if (e.map.empty()) return offset;
  auto it = std::upper_bound(e.map.begin(), e.map.end(), offset,
                             [](std::size_t o, const auto& p) { return o < p.first; });
  return it == e.map.begin() ? 0 : std::prev(it)->second;
}

std::size_t to_given(const Entry& e, std::size_t offset) {
  if (e.map.empty()) return offset;
  auto it = std::upper_bound(e.map.begin(), e.map.end(), offset,
                             [](std::size_t o, const auto& p) { return o < p.second; });
  return it == e.map.begin() ? 0 : std::prev(it)->first;
}

// A point's coordinate as hit tests use it: NaN as 0, the rest within a million DIPs (so that
// the conversions to Pango units and line numbers stay in range).
float point_coordinate(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1e6f, 1e6f); }

// The laid-out line `n` (clamped) and its logical extents (x carries the alignment).
PangoLayoutLine* line_at(PangoLayout* layout, int n, PangoRectangle* logical) {
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  for (int i = 0; i < n && pango_layout_iter_next_line(it); ++i) {
  }
  pango_layout_iter_get_line_extents(it, nullptr, logical);
  PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
  pango_layout_iter_free(it);
  return line;
}

// For one draw, the glyphs of a line that lie wholly outside [left, right] (DIPs from the line's
// start) become empty glyphs: Pango still advances over them, so every glyph drawn keeps its exact
// place, and Cairo is handed only the glyphs that can reach the clip. The destructor puts the
// glyphs back.
class HiddenGlyphs {
 public:
  using Saved = std::vector<std::pair<PangoGlyphInfo*, PangoGlyph>>;
  // `saved` is scratch space kept between draws, so that a long line allocates nothing.
  HiddenGlyphs(PangoLayoutLine* line, double left, double right, Saved& saved) : hidden_(saved) {
    hidden_.clear();
    try {
      hide(line, left, right);
    } catch (...) {
      restore();  // the destructor does not run when the constructor throws
      throw;
    }
  }
  ~HiddenGlyphs() { restore(); }
  HiddenGlyphs(const HiddenGlyphs&) = delete;
  HiddenGlyphs& operator=(const HiddenGlyphs&) = delete;

 private:
  void hide(PangoLayoutLine* line, double left, double right) {
    const int lo = static_cast<int>(std::clamp(left * S, -2e9, 2e9));
    const int hi = static_cast<int>(std::clamp(right * S, -2e9, 2e9));
    long long x = 0;  // Pango units from the line's start
    for (GSList* l = line->runs; l; l = l->next) {
      PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(l->data)->glyphs;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        PangoGlyphInfo& g = glyphs->glyphs[i];
        const long long at = x + g.geometry.x_offset;
        if ((at + g.geometry.width < lo || at > hi) && g.glyph != PANGO_GLYPH_EMPTY) {
          hidden_.emplace_back(&g, g.glyph);
          g.glyph = PANGO_GLYPH_EMPTY;
        }
        x += g.geometry.width;
      }
    }
  }
  void restore() {
    for (auto [g, glyph] : hidden_) g->glyph = glyph;
    hidden_.clear();
  }
  Saved& hidden_;
};

}  // namespace

std::uint64_t style_hash(const TextStyle& s) {
  siphash::Hasher13 h;
  auto f = [&](float v) { h.write_u64(std::bit_cast<std::uint32_t>(v)); };
  h.write_u64(static_cast<std::uint8_t>(s.family));
  f(s.size);
  h.write_u64(s.weight);
  f(s.tracking);
  h.write_u64(s.wrap);
  h.write_u64(static_cast<std::uint8_t>(s.align));
  f(s.line_height);
  h.write_u64(s.uppercase);
  return h.finish();
}

struct PangoText::Impl {
  std::unique_ptr<FontSet> fonts;
  PangoFontMap* fontmap = nullptr;
  PangoContext* context = nullptr;
  std::unordered_map<Key, Entry, KeyHash, KeyEq> layouts;
  std::uint64_t frame = 0;
  std::vector<std::pair<PangoGlyphInfo*, PangoGlyph>> hidden_glyphs;  // scratch for drawing long lines

  ~Impl() {
    for (auto& [k, e] : layouts) g_object_unref(e.layout);
    layouts.clear();
    if (context) g_object_unref(context);
    if (fontmap) g_object_unref(fontmap);
    fonts.reset();  // only now may the files go
  }

  // Family 0 sans, 1 mono, 2 and 3 serif (italic and upright); any other value mono.
  const std::string& family_name(FontFamily family) const {
    switch (static_cast<std::uint8_t>(family)) {
      case 0: return fonts->families.sans;
      case 2:
      case 3: return fonts->families.serif;
      default: return fonts->families.mono;
    }
  }

  Entry make(std::string_view text, const TextStyle& style, float limit) {
    Entry e;
    e.wrap = style.wrap;
    e.line_px = style.line_height * style.size;
    e.track = style.tracking * style.size;
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family_name(style.family).c_str());
    pango_font_description_set_absolute_size(d, style.size * S);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(style.weight));
    pango_font_description_set_style(d, style.family == FontFamily::SerifItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_variations(d, "opsz=14");  // not the automatic optical size, which follows the DPI
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    if (style.family == FontFamily::Sans) pango_attr_list_insert(attrs, pango_attr_font_features_new("cv11 1, ss01 1, ss03 1"));
    if (style.tracking != 0) {
      pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(std::lround(e.track * S))));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_alignment(layout, style.align == TextAlign::Center     ? PANGO_ALIGN_CENTER
                                       : style.align == TextAlign::Trailing ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    if (std::isfinite(limit)) {
      pango_layout_set_width(layout, static_cast<int>(limit * S));
      if (e.wrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);  // a word wider than the line is broken
      } else {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      }
    }
    std::string shown = shown_text(text, style.uppercase, e.map);
    pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
    e.layout = layout;
    e.size = measure(e, limit);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int i = 0;
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // Wrapping text sits on uniform lines, baseline at 0.8 of the line; other text on the font's.
      const double baseline = e.wrap ? i * e.line_px + 0.8 * e.line_px : pango_layout_iter_get_baseline(it) / S;
      e.lines.push_back({pango_layout_iter_get_line_readonly(it), logical.x / S, baseline});
      ++i;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return e;
  }

  // Width: with wrapping, or when the text overflows the limit, the widest line without its
  // trailing white space (at most the limit); otherwise the widest line with it. Pango spaces
  // tracked characters between them, the toolkit after each: a non-empty line is one tracking
  // wider. Height: lines x the uniform line height when wrapping, else the font's own lines.
  static TextSize measure(const Entry& e, float limit) {
    const char* text = pango_layout_get_text(e.layout);
    double w_excl = 0, w_incl = 0;
    for (GSList* l = pango_layout_get_lines_readonly(e.layout); l; l = l->next) {
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      PangoRectangle logical;
      pango_layout_line_get_extents(line, nullptr, &logical);
      // The line without its trailing white space (any Unicode space or line separator).
      const char* begin = text + line->start_index;
      const char* end = begin + line->length;
      while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
        end = prev;
      }
      const int n = static_cast<int>(end - begin);
      int x = 0;
      pango_layout_line_index_to_x(line, line->start_index + n, FALSE, &x);
      // Where white space follows, Pango's boundary after the last character already holds half
      // of that character's tracking (the other half goes before the space), except before a
      // tab, which Pango lays out as a run of its own without spacing on either side.
      const double tracked = n == 0 ? 0 : n < line->length && begin[n] != '\t' ? e.track / 2 : e.track;
      w_excl = std::max(w_excl, x / S + tracked);
      w_incl = std::max(w_incl, logical.width / S + (line->length > 0 ? e.track : 0));
    }
    const double d = limit;
    double w;
    if (pango_layout_is_ellipsized(e.layout)) {
      w = std::min(std::ceil(w_incl), d);
    } else if (e.wrap || w_incl > d) {
      w = std::ceil(std::min(w_excl, d));
    } else {
      w = std::ceil(w_incl);
    }
    double h;
    if (e.wrap) {
      h = pango_layout_get_line_count(e.layout) * static_cast<double>(e.line_px);
    } else {
      PangoRectangle logical;
      pango_layout_get_extents(e.layout, nullptr, &logical);
      h = logical.height / S;
    }
    return {static_cast<float>(w), static_cast<float>(std::ceil(h - 1e-4))};
  }

  Entry* get(std::string_view text, const TextStyle& style, std::optional<float> width) {
    KeyView k = key_of(text, style, width);
    auto it = layouts.find(k);
    if (it == layouts.end()) {
      Entry e = make(text, style, k.limit);
      if (!e.layout) return nullptr;
      it = layouts.emplace(Key{std::string(text), k.hash, k.limit}, std::move(e)).first;
    }
    it->second.last = frame;
    return &it->second;
  }
};

PangoText::PangoText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PangoText::~PangoText() = default;

std::expected<std::unique_ptr<PangoText>, std::string> load_fonts(std::span<const EmbeddedFont> fonts) {
  auto impl = std::make_unique<PangoText::Impl>();
  impl->fonts = load_font_set(fonts);
  impl->fontmap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!impl->fontmap) return std::unexpected(std::string("The text system could not make its font map."));
  if (impl->fonts->config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(impl->fontmap), impl->fonts->config);
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(impl->fontmap), 96.0);
  impl->context = pango_font_map_create_context(impl->fontmap);
  if (!impl->context) return std::unexpected(std::string("The text system could not make its context."));
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);  // fractional advances
  pango_cairo_context_set_font_options(impl->context, fo);
  cairo_font_options_destroy(fo);
  pango_context_set_round_glyph_positions(impl->context, FALSE);
  pango_context_set_language(impl->context, pango_language_from_string("en-us"));
  return std::unique_ptr<PangoText>(new PangoText(std::move(impl)));
}

std::optional<TextSize> PangoText::text_layout(std::string_view text, const TextStyle& style,
                                               std::optional<float> width) {
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
  return e->size;
}

std::optional<std::size_t> PangoText::hit_test(std::string_view text, const TextStyle& style,
                                               std::optional<float> width, float x, float y) {
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
  x = point_coordinate(x);
  y = point_coordinate(y);
  PangoLayout* layout = e->layout;
  const int count = pango_layout_get_line_count(layout);
  int row = 0;
  if (e->wrap) {
    if (e->line_px > 0) row = static_cast<int>(std::clamp(std::floor(static_cast<double>(y) / e->line_px), 0.0, count - 1.0));
  } else {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      if (y * S < logical.y + logical.height || row == count - 1) break;
      ++row;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }
  PangoRectangle logical;
  PangoLayoutLine* line = line_at(layout, row, &logical);
  // Pango gives each tracked character half the spacing on either side, the toolkit puts it all
  // after the character: the boundaries sit half a tracking further left in Pango.
  int px = static_cast<int>(std::lround((x - e->track / 2) * S)) - logical.x;
  int index = 0, trailing = 0;
  pango_layout_line_x_to_index(line, px, &index, &trailing);
  const char* shown = pango_layout_get_text(layout);
  const char* p = shown + index;
  const char* end = shown + std::strlen(shown);
  for (; trailing > 0 && p < end; --trailing) p = g_utf8_next_char(p);  // past the trailing graphemes
  return std::min(to_given(*e, static_cast<std::size_t>(p - shown)), text.size());
}

std::optional<float> PangoText::caret_x(std::string_view text, const TextStyle& style, std::optional<float> width,
                                        std::size_t offset) {
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
  PangoLayout* layout = e->layout;
  const int index = static_cast<int>(to_shown(*e, std::min(offset, text.size())));
  int row = 0, x = 0;
  pango_layout_index_to_line_x(layout, index, FALSE, &row, &x);
  PangoRectangle logical;
  PangoLayoutLine* line = line_at(layout, row, &logical);
  double tracked = 0;
  if (e->track != 0 && line->length > 0 && index > line->start_index) {
    tracked = index >= line->start_index + line->length ? e->track : e->track / 2;
  }
  return static_cast<float>((logical.x + x) / S + tracked);
}

void PangoText::sweep_layouts() {
  Impl& m = *impl_;
  ++m.frame;
  if (m.frame % kSweepEvery != 0) return;
  std::erase_if(m.layouts, [&](auto& kv) {
    if (m.frame - kv.second.last < kSweepEvery) return false;
    g_object_unref(kv.second.layout);
    return true;
  });
}

void PangoText::draw(_cairo* cr, std::string_view text, const TextStyle& style, float x, float y, float width,
                     float opacity) {
  if (text.empty() || !(width > 0)) return;
  Entry* e = nullptr;
  // One leading line that fits draws the same with or without the limit: an unlimited layout of
  // it already made (a field measured its caret on it) is drawn instead of shaping the text again.
  if (!style.wrap && style.align == TextAlign::Leading) {
    auto it = impl_->layouts.find(key_of(text, style, std::nullopt));
    if (it != impl_->layouts.end() && it->second.size.width <= width) {
      e = &it->second;
      e->last = impl_->frame;
    }
  }
  if (!e) e = impl_->get(text, style, width);
  if (!e) return;
  // Lines and glyphs that cannot reach the clip are left out; the margin holds any glyph's ink
  // beyond its advance and above or below its line.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const double margin = 4.0 * style.size + std::abs(e->track) + 2.0;
  cairo_save(cr);
  cairo_set_source_rgba(cr, style.color[0], style.color[1], style.color[2], style.color[3] * opacity);
  for (const Entry::Line& line : e->lines) {
    const double lx = x + line.x, ly = y + line.baseline;
    if (ly + margin < y1 || ly - margin > y2) continue;
    cairo_move_to(cr, lx, ly);
    if (line.line->length > 64 && (lx < x1 - margin || (lx + e->size.width) > x2 + margin)) {
      HiddenGlyphs hidden(line.line, x1 - margin - lx, x2 + margin - lx, impl_->hidden_glyphs);
      pango_cairo_show_layout_line(cr, line.line);
    } else {
      pango_cairo_show_layout_line(cr, line.line);
    }
  }
  cairo_restore(cr);
}

const FontFamilies& PangoText::families() const { return impl_->fonts->families; }
bool PangoText::builtin_loaded() const { return impl_->fonts->builtin; }
const std::string& PangoText::font_folder() const { return impl_->fonts->folder; }
std::size_t PangoText::cached_layouts() const { return impl_->layouts.size(); }
std::uint64_t PangoText::frame() const { return impl_->frame; }

bool PangoText::has_layout(std::string_view text, const TextStyle& style, std::optional<float> width) const {
  return impl_->layouts.find(key_of(text, style, width)) != impl_->layouts.end();
}

std::optional<Shaping> PangoText::shaping(std::string_view text, const TextStyle& style, std::optional<float> width) {
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
  Shaping out;
  out.text = pango_layout_get_text(e->layout);
  out.unknown_glyphs = pango_layout_get_unknown_glyphs_count(e->layout);
  out.lines = pango_layout_get_line_count(e->layout);
  out.ellipsized = pango_layout_is_ellipsized(e->layout);
  PangoLayoutIter* it = pango_layout_get_iter(e->layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    ShapedRun r;
    r.offset = static_cast<std::size_t>(run->item->offset);
    r.length = static_cast<std::size_t>(run->item->length);
    if (PangoFont* font = run->item->analysis.font; font && PANGO_IS_FC_FONT(font)) {
      FcPattern* p = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      int slant = FC_SLANT_ROMAN;
      if (FcPatternGetString(p, FC_FAMILY, 0, &family) == FcResultMatch) r.family = reinterpret_cast<char*>(family);
      if (FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch) r.file = reinterpret_cast<char*>(file);
      if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) r.italic = slant != FC_SLANT_ROMAN;
    }
    out.runs.push_back(std::move(r));
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return out;
}

}  // namespace qelt::ui::text
