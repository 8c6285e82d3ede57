// The loaded fonts behind the text system: the private font configuration, the folder holding the
// decoded built-in fonts (removed with this object) and the resolved family names.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toolkit/text/pango_text.h"

typedef struct _FcConfig FcConfig;

namespace qelt::ui::text {

struct FontSet {
  FontSet() = default;
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  // Destroys the configuration and removes the files and the folder: only once every font map
  // using them is gone.
  ~FontSet();

  FcConfig* config = nullptr;  // none: the system's configuration (the fonts did not load)
  std::string folder;          // the private 0700 folder, empty when none
  std::vector<std::string> files;
  FontFamilies families;
  bool builtin = false;
};

// Decodes and registers the fonts; on any failure, the system's configuration and the
// platform's fallback families.
std::unique_ptr<FontSet> load_font_set(std::span<const EmbeddedFont> fonts);

}  // namespace qelt::ui::text
