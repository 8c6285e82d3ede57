// Loading the built-in fonts: WOFF2 data compiled into the program is decoded by FreeType into
// TrueType files in a private 0700 folder, which a private font configuration scans (Pango skips
// WOFF2 files). The system's font folders follow the five files, without the system's rules, so
// characters the built-in Latin subsets lack still find a face; the built-in families are renamed
// with a "QELT " prefix so that a system copy of the same family cannot stand in for them.
#include <fcntl.h>
#include <ft2build.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/platform_text.h"
#include "toolkit/text/font_set.h"

extern "C" {
extern const unsigned char qelt_font_inter[], qelt_font_inter_end[];
extern const unsigned char qelt_font_inter_italic[], qelt_font_inter_italic_end[];
extern const unsigned char qelt_font_geist_mono[], qelt_font_geist_mono_end[];
extern const unsigned char qelt_font_serif[], qelt_font_serif_end[];
extern const unsigned char qelt_font_serif_italic[], qelt_font_serif_italic_end[];
}

namespace qelt::ui::text {

namespace {

std::span<const unsigned char> bytes(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The families as the fonts name them, and the names they get here.
struct Rename {
  const char* from;
  const char* to;
};
constexpr Rename kRenames[] = {
    {"Inter Variable", "QELT Inter"},
    {"Inter", "QELT Inter"},
    {"Geist Mono", "QELT Geist Mono"},
    {"Instrument Serif", "QELT Instrument Serif"},
};

// WOFF2 -> plain sfnt bytes: FreeType (built with brotli) reads WOFF2, and table tag 0 asks for
// the whole font.
std::vector<unsigned char> woff2_to_sfnt(FT_Library ft, std::span<const unsigned char> data) {
  std::vector<unsigned char> out;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(ft, data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0) return out;
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, 0, 0, nullptr, &len) == 0 && len > 0) {
    out.resize(len);
    if (FT_Load_Sfnt_Table(face, 0, 0, out.data(), &len) != 0) out.clear();
  }
  FT_Done_Face(face);
  return out;
}

bool write_new_file(const std::string& path, const std::vector<unsigned char>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

std::string xml_escape(std::string_view s) {
  gchar* e = g_markup_escape_text(s.data(), static_cast<gssize>(s.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// The private configuration's rules: the system's cache folders (so scanning the system's fonts
// reads their caches), the renaming of the built-in families (only for files in our folder), and
// a synthetic bold where a family has only a regular face (Geist Mono).
std::string font_rules(const std::string& folder, FcConfig* system) {
  std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\"><fontconfig>";
  if (system) {
    FcStrList* caches = FcConfigGetCacheDirs(system);
    if (caches) {
      while (FcChar8* dir = FcStrListNext(caches)) {
        xml += "<cachedir>" + xml_escape(reinterpret_cast<const char*>(dir)) + "</cachedir>";
      }
      FcStrListDone(caches);
    }
  }
  const std::string prefix = xml_escape(folder + "/");
  for (const Rename& r : kRenames) {
    xml += "<match target=\"scan\"><test name=\"file\" compare=\"contains\"><string>" + prefix +
           "</string></test><test name=\"family\"><string>" + r.from +
           "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" + r.to +
           "</string></edit></match>";
  }
  // Emoji come in colour: Pango asks for the family "emoji" for characters shown as emoji, which
  // is the colour emoji font. Other text does not ask for it, so it ranks after the system fonts
  // for the text's language and symbols such as a heart or an arrow stay text.
  xml +=
      "<match target=\"pattern\"><test name=\"family\"><string>emoji</string></test>"
      "<edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>Noto Color Emoji</string></edit></match>";
  // Bitmap faces (the colour emoji) are scaled to the size asked for.
  xml +=
      "<match target=\"font\"><test name=\"outline\" compare=\"eq\"><bool>false</bool></test>"
      "<edit name=\"pixelsizefixupfactor\" mode=\"assign\"><divide><name target=\"pattern\">pixelsize</name>"
      "<name target=\"font\">pixelsize</name></divide></edit></match>"
      "<match target=\"font\"><test name=\"outline\" compare=\"eq\"><bool>false</bool></test>"
      "<test name=\"pixelsizefixupfactor\" compare=\"not_eq\"><double>1.0</double></test>"
      "<edit name=\"matrix\" mode=\"assign\"><times><name>matrix</name><matrix>"
      "<name>pixelsizefixupfactor</name><double>0</double><double>0</double><name>pixelsizefixupfactor</name>"
      "</matrix></times></edit>"
      "<edit name=\"size\" mode=\"assign\"><divide><name>size</name><name>pixelsizefixupfactor</name></divide>"
      "</edit></match>";
  xml +=
      "<match target=\"font\"><test name=\"weight\" compare=\"less_eq\"><const>medium</const></test>"
      "<test target=\"pattern\" name=\"weight\" compare=\"more_eq\"><const>bold</const></test>"
      "<edit name=\"embolden\" mode=\"assign\"><bool>true</bool></edit>"
      "<edit name=\"weight\" mode=\"assign\"><const>bold</const></edit></match>"
      "</fontconfig>";
  return xml;
}

// The first family name among the built-in files (those under `folder`) that contains `wanted`.
std::optional<std::string> find_family(FcConfig* config, const std::string& folder, const char* wanted) {
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  const std::string prefix = folder + "/";
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    if (std::strncmp(reinterpret_cast<const char*>(file), prefix.c_str(), prefix.size()) != 0) continue;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
        std::strstr(reinterpret_cast<const char*>(family), wanted)) {
      return std::string(reinterpret_cast<const char*>(family));
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const EmbeddedFont> builtin_fonts() {
  static const EmbeddedFont fonts[] = {
      {"InterVariable", bytes(qelt_font_inter, qelt_font_inter_end)},
      {"InterVariable-Italic", bytes(qelt_font_inter_italic, qelt_font_inter_italic_end)},
      {"GeistMono-Regular", bytes(qelt_font_geist_mono, qelt_font_geist_mono_end)},
      {"InstrumentSerif-Regular", bytes(qelt_font_serif, qelt_font_serif_end)},
      {"InstrumentSerif-Italic", bytes(qelt_font_serif_italic, qelt_font_serif_italic_end)},
  };
  return fonts;
}

FontSet::~FontSet() {
  if (config) FcConfigDestroy(config);
  for (const std::string& f : files) ::unlink(f.c_str());
  if (!folder.empty()) ::rmdir(folder.c_str());
}

std::unique_ptr<FontSet> load_font_set(std::span<const EmbeddedFont> fonts) {
  auto set = std::make_unique<FontSet>();
  const os::PlatformTexts& names = os::platform_texts();
  auto fall_back = [&]() {
    if (set->config) FcConfigDestroy(set->config);
    set->config = nullptr;  // the system's configuration
    for (const std::string& f : set->files) ::unlink(f.c_str());
    set->files.clear();
    if (!set->folder.empty()) ::rmdir(set->folder.c_str());
    set->folder.clear();
    set->builtin = false;
    set->families = {std::string(names.sans_font), std::string(names.mono_font), std::string(names.serif_font)};
    return std::move(set);
  };

  gchar* dir = g_dir_make_tmp("qelt-fonts-XXXXXX", nullptr);  // 0700, in the temporary folder
  if (!dir) return fall_back();
  set->folder = dir;
  g_free(dir);

  // The system's configuration without its fonts: where its font and cache folders are.
  FcConfig* system = FcInitLoadConfig();
  set->config = FcConfigCreate();
  bool ok = set->config &&
            FcConfigParseAndLoadFromMemory(set->config,
                                           reinterpret_cast<const FcChar8*>(font_rules(set->folder, system).c_str()),
                                           FcTrue);
  FT_Library ft = nullptr;
  ok = ok && FT_Init_FreeType(&ft) == 0;
  for (std::size_t i = 0; ok && i < fonts.size(); ++i) {
    std::vector<unsigned char> sfnt = woff2_to_sfnt(ft, fonts[i].data);
    std::string path = set->folder + "/" + std::string(fonts[i].name) + ".ttf";  // Pango skips .woff2
    ok = !sfnt.empty() && write_new_file(path, sfnt);
    if (ok) set->files.push_back(path);
    ok = ok && FcConfigAppFontAddFile(set->config, reinterpret_cast<const FcChar8*>(path.c_str()));
  }
  if (ft) FT_Done_FreeType(ft);

  if (ok) {
    std::optional<std::string> sans = find_family(set->config, set->folder, "Inter");
    std::optional<std::string> mono = find_family(set->config, set->folder, "Geist Mono");
    std::optional<std::string> serif = find_family(set->config, set->folder, "Instrument Serif");
    ok = sans && mono && serif;
    if (ok) set->families = {*sans, *mono, *serif};
  }
  if (!ok) {
    if (system) FcConfigDestroy(system);
    return fall_back();
  }
  // The system's font folders after the built-in files, for the characters those lack.
  if (system) {
    if (FcStrList* dirs = FcConfigGetFontDirs(system)) {
      while (FcChar8* d = FcStrListNext(dirs)) FcConfigAppFontAddDir(set->config, d);
      FcStrListDone(dirs);
    }
    FcConfigDestroy(system);
  }
  set->builtin = true;
  return set;
}

}  // namespace qelt::ui::text
