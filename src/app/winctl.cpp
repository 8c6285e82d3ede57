/*
 * Provides the tray thread's small helpers: the icon kind's name, the tray log, the texts of the
 * icon log line and of notices, and the logo as a tray picture. append_tray_log opens tray.log in
 * the data folder, appends to it and closes it on every call. tray_add_line fills the platform's
 * format text for that log. tray_picture_from shrinks the PNG by an alpha-weighted area average
 * into straight-alpha RGBA. When decoding fails it falls back to a centred square.
 */
#include "app/winctl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/logo.h"
#include "base/png.h"
#include "os/platform_text.h"
#include "state/clock.h"
#include "state/datadir.h"

namespace qelt::winctl {

std::string_view icon_kind_name(IconKind kind) {
  switch (kind) {
    case IconKind::StatusNotifierItem: return "StatusNotifierItem";
    case IconKind::XEmbed: return "XEmbed";
    // Absent, and any other value, reads "none".
    default: return "none";
  }
}

void append_tray_log(std::string text) {
  const std::filesystem::path path = datadir::find_data_folder() / "tray.log";
  // The file is opened and closed for each line, so no handle is kept between calls. A file that
  // cannot be opened drops the line.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  const std::string line = fmt::format("{} {}\n", clock::read_now_ms(), text);
  (void)std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

std::string tray_add_line(bool added, IconKind kind, std::uint64_t window) {
  // The format comes from the platform texts at run time, hence fmt::runtime. The window is
  // written in hex with a 0x prefix, so 255 gives "0xff".
  return fmt::format(fmt::runtime(os::platform_texts().tray_add), added ? "true" : "false", icon_kind_name(kind),
                     fmt::format("{:#x}", window));
}

ShownNotice shown_notice(const Notice& notice, bool has_icon) {
  // An empty body becomes a single space, so the shown body is never empty.
  ShownNotice out{notice.title, notice.body.empty() ? std::string(" ") : notice.body, false};
  if (notice.kind == NoticeKind::StillRunning && !has_icon) {
    out.body = std::string(os::platform_texts().no_tray_notice);
    out.open_and_quit = true;
  }
  return out;
}

std::vector<std::uint8_t> tray_picture_from(std::string_view bytes, std::uint32_t side) {
  // A side of 0 is taken as 1, so the buffer always holds at least one pixel. It starts all zero,
  // which is fully clear.
  side = std::max<std::uint32_t>(side, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side * 4, 0);
  auto picture = png::decode_bgra(bytes, 4096);
  if (!picture || picture->width == 0 || picture->height == 0) {
    // The fallback: a square of half the side in the middle, opaque #93A7FF.
    const std::uint32_t from = side / 4, to = side - side / 4;
    // For side 16 this fills rows and columns 4 to 11, an 8 × 8 square; for side 1 it fills the
    // single pixel.
    for (std::uint32_t y = from; y < to; ++y)
      for (std::uint32_t x = from; x < to; ++x) {
        std::uint8_t* p = &out[(static_cast<std::size_t>(y) * side + x) * 4];
        p[0] = 0x93, p[1] = 0xA7, p[2] = 0xFF, p[3] = 0xFF;
      }
    return out;
  }
  // An area average over premultiplied samples, so clear pixels do not darken the edges.
  const auto& src = picture->pixels;
  // Each output pixel covers a block of source pixels. A 64-pixel logo at side 16 has sx = 4, so x
  // = 3 reads columns 12 to 15.
  const double sx = static_cast<double>(picture->width) / side, sy = static_cast<double>(picture->height) / side;
  for (std::uint32_t y = 0; y < side; ++y) {
    const auto y0 = static_cast<std::uint32_t>(y * sy);
    const auto y1 = std::max(y0 + 1, std::min(picture->height, static_cast<std::uint32_t>((y + 1) * sy)));
    for (std::uint32_t x = 0; x < side; ++x) {
      const auto x0 = static_cast<std::uint32_t>(x * sx);
      // The max keeps at least one source pixel when enlarging: an 8-pixel logo at side 16 gives
      // x0 = 1 and x1 = 2 for x = 3. The min stops the block at the picture's edge.
      const auto x1 = std::max(x0 + 1, std::min(picture->width, static_cast<std::uint32_t>((x + 1) * sx)));
      double r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t v = y0; v < y1; ++v)
        for (std::uint32_t u = x0; u < x1; ++u) {
          const std::uint8_t* p = &src[(static_cast<std::size_t>(v) * picture->width + u) * 4];  // B G R A
          const double alpha = p[3] / 255.0;
          b += p[0] * alpha, g += p[1] * alpha, r += p[2] * alpha, a += alpha;
        }
      const double n = static_cast<double>(x1 - x0) * (y1 - y0);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * side + x) * 4];
      if (a > 0) {
        // Dividing the weighted sums by the total alpha gives straight colour, rounded by adding
        // 0.5. The output order is R, G, B, A.
        o[0] = static_cast<std::uint8_t>(std::clamp(r / a + 0.5, 0.0, 255.0));
        o[1] = static_cast<std::uint8_t>(std::clamp(g / a + 0.5, 0.0, 255.0));
        o[2] = static_cast<std::uint8_t>(std::clamp(b / a + 0.5, 0.0, 255.0));
        // Alpha is the block's mean coverage. A block with no coverage at all stays all zero.
        o[3] = static_cast<std::uint8_t>(std::clamp(a / n * 255.0 + 0.5, 0.0, 255.0));
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> tray_picture(std::uint32_t side) { return tray_picture_from(logo::png_bytes(), side); }

}  // namespace qelt::winctl
