#include "base/logo.h"

#include "base/png.h"

extern "C" {
extern const unsigned char qelt_logo_png[], qelt_logo_png_end[];
}

namespace qelt::logo {

std::string_view png_bytes() {
  return {reinterpret_cast<const char*>(qelt_logo_png), static_cast<std::size_t>(qelt_logo_png_end - qelt_logo_png)};
}

std::vector<std::uint32_t> window_icon() {
  auto picture = png::decode_bgra(png_bytes());
  if (!picture) return {};
  std::vector<std::uint32_t> icon;
  icon.reserve(2 + static_cast<std::size_t>(picture->width) * picture->height);
  icon.push_back(picture->width);
  icon.push_back(picture->height);
  const auto& px = picture->pixels;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    icon.push_back(std::uint32_t{px[i + 3]} << 24 | std::uint32_t{px[i + 2]} << 16 | std::uint32_t{px[i + 1]} << 8 | px[i]);
  return icon;
}

}  // namespace qelt::logo
