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

// The glyphs of a long line's pieces as the whole line's runs hold them: consecutive runs of one
// font, script and level across a cut are one run of the whole line, and Cairo is handed each
// run in one call (it blends the overlapping glyphs of one call together), with every glyph at its
// exact place: its x from the line's start is carried in its offset.
class MergedRuns {
 public:
  // Appends the runs of a piece's line whose first glyph sits `x` Pango units from the line's start.
  void add(PangoLayoutLine* line, long long x) {
    for (GSList* l = line->runs; l; l = l->next) {
      auto* run = static_cast<PangoGlyphItem*>(l->data);
      const PangoAnalysis& a = run->item->analysis;
      if (!joins_ || runs_.empty() || runs_.back().font != a.font || runs_.back().script != a.script ||
          runs_.back().level != a.level) {
        runs_.push_back({a.font, a.script, a.level, x, {}, {}});
      }
      joins_ = true;
      Run& r = runs_.back();
      for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
        PangoGlyphInfo g = run->glyphs->glyphs[i];
        r.at.push_back(x + g.geometry.x_offset);
        x += g.geometry.width;
        // The run's glyphs follow on from its start, which the offsets carry.
        g.geometry.x_offset = static_cast<int>(g.geometry.x_offset + r.start);
        r.glyphs.push_back(g);
      }
    }
  }
  // The next piece added does not follow on from the last one.
  void gap() { joins_ = false; }

  // Shows every run from the current point, the line's start; when `hide`, the glyphs wholly
  // outside [left, right] (Pango units from the line's start) become empty glyphs, which still
  // advance, as for a whole line.
  void show(cairo_t* cr, bool hide, long long left, long long right) {
    PangoGlyphString* glyphs = pango_glyph_string_new();
    double cx = 0, cy = 0;
    cairo_get_current_point(cr, &cx, &cy);
    for (const Run& run : runs_) {
      pango_glyph_string_set_size(glyphs, static_cast<int>(run.glyphs.size()));
      int n = 0;
      for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
        const PangoGlyphInfo& g = run.glyphs[i];
        glyphs->glyphs[n] = g;
        glyphs->log_clusters[n] = n;
        if (hide && (run.at[i] + g.geometry.width < left || run.at[i] > right)) glyphs->glyphs[n].glyph = PANGO_GLYPH_EMPTY;
        ++n;
      }
      glyphs->num_glyphs = n;
      if (n > 0) {
        pango_cairo_show_glyph_string(cr, run.font, glyphs);
        cairo_move_to(cr, cx, cy);
      }
    }
    pango_glyph_string_free(glyphs);
  }

 private:
  struct Run {
    PangoFont* font = nullptr;
    guint8 script = 0, level = 0;
    long long start = 0;               // the first glyph's x from the line's start
    std::vector<PangoGlyphInfo> glyphs;
    std::vector<long long> at;         // each glyph's x (its offset included) from the line's start
  };
  std::vector<Run> runs_;
  bool joins_ = false;
};

// A long one-line text is laid out in pieces: typing changes one piece, so a keystroke shapes a
// few hundred bytes instead of the whole line, and drawing skips the pieces outside the clip.
// Pieces are cut only where shaping cannot reach across the cut, so that every glyph sits where
// the whole line's layout puts it: after a space that follows an ASCII character (so the space is
// set in the style's own font) and before an ASCII letter (a strong script) that the font does
// not kern against the space, in plain left-to-right text on one line.
constexpr std::size_t kSplitFrom = 1024;  // shorter texts are laid out whole
constexpr std::size_t kPiece = 256;       // a piece ends at the first cut this many bytes in

// Whether a character changes the line's order (right-to-left scripts, directional marks and
// embeddings) or ends a line (C1 controls among them NEL, the line and paragraph separators).
bool breaks_plain_line(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x0590 && c <= 0x08FF) || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// Whether the text may be laid out in pieces in the style: long, one plain line (no control
// characters, tabs or line ends), valid UTF-8 shown as given, nothing reordered, no tracking.
bool splittable(std::string_view text, const TextStyle& style) {
  if (text.size() < kSplitFrom || style.wrap || style.align != TextAlign::Leading || style.tracking != 0 ||
      style.uppercase) {
    return false;
  }
  if (!qelt::text::is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) return false;
      ++i;
      continue;
    }
    if (breaks_plain_line(qelt::text::next_code_point(text, i))) return false;
  }
  return true;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_graphic(char c) { return c > ' ' && c < 0x7F; }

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

  // A long line laid out in pieces: each piece's bytes [start, end), its layout and its x (Pango
  // units) on the line.
  struct Piece {
    std::size_t start = 0, end = 0;
    Entry* entry = nullptr;
    int x = 0, width = 0;
  };
  struct PieceLine {
    std::vector<Piece> pieces;
    int ascent = 0;  // the baseline below the top, Pango units
    TextSize size;
  };
  bool split = true;
  // Per style hash: which ASCII letters were tried as the start of a piece, and which of them
  // shape alike after a space and alone.
  struct CutChars {
    std::array<bool, 128> tried{}, safe{};
  };
  std::unordered_map<std::uint64_t, CutChars> cut_chars;

  // Logical width of the text alone in the style, Pango units.
  int logical_width(std::string_view text, const TextStyle& style) {
    Entry e = make(text, style, std::numeric_limits<float>::infinity());
    PangoRectangle logical;
    pango_layout_get_extents(e.layout, nullptr, &logical);
    g_object_unref(e.layout);
    return logical.width;
  }

  // Whether a piece may start with the character: the font neither kerns it against the space
  // before it nor otherwise shapes the pair other than its two characters alone.
  bool cut_before(char c, const TextStyle& style) {
    CutChars& known = cut_chars[remembered_style_hash(style)];
    const auto i = static_cast<unsigned char>(c);
    if (!known.tried[i]) {
      known.tried[i] = true;
      const std::string one(1, c), pair = std::string(" ") + c;
      known.safe[i] = logical_width(pair, style) == logical_width(" ", style) + logical_width(one, style);
    }
    return known.safe[i];
  }

  // The pieces of the unlimited layout of the text; nothing when it is laid out whole.
  // The first cut at or after `from`, or the text's end.
  std::size_t next_cut(std::string_view text, std::size_t from, const TextStyle& style) {
    for (std::size_t space = from - 1; space + 1 < text.size(); ++space) {
      const void* found = std::memchr(text.data() + space, ' ', text.size() - 1 - space);
      if (!found) break;
      space = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      const std::size_t at = space + 1;
      if (space >= 1 && ascii_graphic(text[space - 1]) && ascii_letter(text[at]) && cut_before(text[at], style)) {
        return at;
      }
    }
    return text.size();
  }

  std::optional<PieceLine> pieces(std::string_view text, const TextStyle& style) {
    if (!split || text.size() < kSplitFrom) return std::nullopt;
    // A text without a cut (a minified line) is told apart before the whole text is checked.
    std::size_t end = next_cut(text, kPiece, style);
    if (end == text.size() || !splittable(text, style)) return std::nullopt;
    PieceLine line;
    long long x = 0;
    int descent = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      if (start != 0) end = next_cut(text, start + kPiece, style);
      Entry* e = get(text.substr(start, end - start), style, std::nullopt);
      if (!e || !e->map.empty() || pango_layout_get_line_count(e->layout) != 1) return std::nullopt;
      PangoRectangle logical;
      pango_layout_get_extents(e->layout, nullptr, &logical);
      const int base = pango_layout_get_baseline(e->layout);
      line.ascent = std::max(line.ascent, base);
      descent = std::max(descent, logical.height - base);
      line.pieces.push_back({start, end, e, static_cast<int>(x), logical.width});
      x += logical.width;
      if (x > (1ll << 30)) return std::nullopt;  // beyond what Pango's units hold
      start = end;
    }
    line.size = {static_cast<float>(std::ceil(static_cast<double>(x) / S)),
                 static_cast<float>(std::ceil((line.ascent + descent) / S - 1e-4))};
    return line;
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
  if (!width_limit(width)) {
    if (auto line = impl_->pieces(text, style)) return line->size;
  }
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
  return e->size;
}

std::optional<std::size_t> PangoText::hit_test(std::string_view text, const TextStyle& style,
                                               std::optional<float> width, float x, float y) {
  x = point_coordinate(x);
  y = point_coordinate(y);
  if (!width_limit(width)) {
    if (auto line = impl_->pieces(text, style)) {
      // The piece under x (the first or the last beyond the ends), hit on its own line.
      const int px = static_cast<int>(std::lround(x * S));
      auto it = std::upper_bound(line->pieces.begin(), line->pieces.end(), px,
                                 [](int v, const Impl::Piece& p) { return v < p.x; });
      const Impl::Piece& p = it == line->pieces.begin() ? line->pieces.front() : *std::prev(it);
      PangoLayout* layout = p.entry->layout;
      int index = 0, trailing = 0;
      pango_layout_line_x_to_index(pango_layout_get_line_readonly(layout, 0), px - p.x, &index, &trailing);
      const std::string_view piece = text.substr(p.start, p.end - p.start);
      std::size_t at = static_cast<std::size_t>(index);
      for (; trailing > 0 && at < piece.size(); --trailing) (void)qelt::text::next_code_point(piece, at);
      return p.start + std::min(at, piece.size());
    }
  }
  Entry* e = impl_->get(text, style, width);
  if (!e) return std::nullopt;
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
  if (!width_limit(width)) {
    if (auto line = impl_->pieces(text, style)) {
      // The piece holding the offset (the last one for the text's end).
      offset = std::min(offset, text.size());
      auto it = std::upper_bound(line->pieces.begin(), line->pieces.end(), offset,
                                 [](std::size_t v, const Impl::Piece& p) { return v < p.start; });
      const Impl::Piece& p = *std::prev(it);
      int row = 0, x = 0;
      pango_layout_index_to_line_x(p.entry->layout, static_cast<int>(offset - p.start), FALSE, &row, &x);
      return static_cast<float>((static_cast<double>(p.x) + x) / S);
    }
  }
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
  if (auto line = impl_->pieces(text, style); line && line->size.width <= width) {
    // The pieces that can reach the clip, their glyphs drawn as the whole line's runs from the
    // line's start, on the line's baseline.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const double margin = 4.0 * style.size + 2.0;
    const double ly = y + line->ascent / S;
    if (ly + margin < y1 || ly - margin > y2) return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, style.color[0], style.color[1], style.color[2], style.color[3] * opacity);
    // As for a whole line, the glyphs beyond the clip are left out, so that Cairo is handed the
    // same glyphs in the same runs.
    const bool hide = x < x1 - margin || x + line->size.width > x2 + margin;
    MergedRuns runs;
    for (const Impl::Piece& p : line->pieces) {
      const double left = x + p.x / S;
      if (left > x2 + margin || left + p.width / S < x1 - margin) {
        runs.gap();
        continue;
      }
      runs.add(pango_layout_get_line_readonly(p.entry->layout, 0), p.x);
    }
    cairo_move_to(cr, x, ly);
    runs.show(cr, hide, static_cast<long long>(std::clamp((x1 - margin - x) * S, -4e18, 4e18)),
              static_cast<long long>(std::clamp((x2 + margin - x) * S, -4e18, 4e18)));
    cairo_restore(cr);
    return;
  }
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
void PangoText::set_split_long_lines(bool split) { impl_->split = split; }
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
