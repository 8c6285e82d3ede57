// The real text system: the built-in fonts (compiled into the program, decoded at start-up into
// a private folder and a private font configuration), text layouts shaped by Pango and cached by
// (text, style hash, width limit), hit tests and caret positions on those layouts, and drawing
// them onto a Cairo context. No layout leaves this object: a sweep may free it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/text/text.h"

struct _cairo;

namespace qelt::ui::text {

// One font file compiled into the program (WOFF2).
struct EmbeddedFont {
  std::string_view name;  // file name in the private folder, without extension
  std::span<const unsigned char> data;
};

// The five built-in fonts: Inter (variable, roman and italic), Geist Mono, Instrument Serif
// (roman and italic).
std::span<const EmbeddedFont> builtin_fonts();

// The family names text is set in, by the style's family field.
struct FontFamilies {
  std::string sans;
  std::string mono;
  std::string serif;
};

// The 64-bit hash of a style's layout fields (everything but the colour).
std::uint64_t style_hash(const TextStyle& style);

// Which face shaped one run of a layout.
struct ShapedRun {
  std::size_t offset = 0, length = 0;  // bytes of the laid-out text
  std::string family;                  // the face's family name
  std::string file;                    // the face's file
  bool italic = false;
};

// What a layout was made of, for checks: the text handed to the shaper, its runs and how many
// glyphs no font had.
struct Shaping {
  std::string text;
  std::vector<ShapedRun> runs;
  int unknown_glyphs = 0;
  int lines = 0;
  bool ellipsized = false;
};

class PangoText final : public TextSystem {
 public:
  ~PangoText() override;

  std::optional<TextSize> text_layout(std::string_view text, const TextStyle& style,
                                      std::optional<float> width) override;
  std::optional<std::size_t> hit_test(std::string_view text, const TextStyle& style,
                                      std::optional<float> width, float x, float y) override;
  std::optional<float> caret_x(std::string_view text, const TextStyle& style, std::optional<float> width,
                               std::size_t offset) override;
  // Counts the frame; every 240 frames releases the layouts unused for 240 frames or more.
  void sweep_layouts() override;

  // Draws the text with its top left corner at (x, y), laid out with `width` as its width, in
  // the style's colour with the alpha times `opacity`. Nothing for empty text or width <= 0.
  void draw(_cairo* cr, std::string_view text, const TextStyle& style, float x, float y, float width,
            float opacity);

  // The resolved families and whether the built-in fonts were loaded.
  const FontFamilies& families() const;
  bool builtin_loaded() const;
  // The private folder holding the decoded fonts (empty when they were not loaded).
  const std::string& font_folder() const;

  // Whether long one-line texts are laid out in pieces (on by default; off lays every text out
  // whole, for comparing the two).
  void set_split_long_lines(bool split);

  // The layout cache: its size and its frame counter.
  std::size_t cached_layouts() const;
  std::uint64_t frame() const;
  // Whether a layout for (text, style, width) is cached, without touching it.
  bool has_layout(std::string_view text, const TextStyle& style, std::optional<float> width) const;

  // The shaping of the layout for (text, style, width).
  std::optional<Shaping> shaping(std::string_view text, const TextStyle& style, std::optional<float> width);

  struct Impl;

 private:
  explicit PangoText(std::unique_ptr<Impl> impl);
  friend std::expected<std::unique_ptr<PangoText>, std::string> load_fonts(std::span<const EmbeddedFont>);
  std::unique_ptr<Impl> impl_;
};

// Loads the fonts (the built-in ones by default) and makes the text system. When the fonts
// cannot be loaded, text is set in the platform's fallback families from the system's fonts;
// only a font map that cannot be made is an error.
std::expected<std::unique_ptr<PangoText>, std::string> load_fonts(
    std::span<const EmbeddedFont> fonts = builtin_fonts());

}  // namespace qelt::ui::text
