// PNG files of image surfaces and images: a scene written for a person to look at, pictures read
// for upload.
#pragma once

#include <cairo.h>

#include <expected>
#include <filesystem>
#include <string>

#include "toolkit/gfx/types.h"

namespace qelt::ui::gfx {

// Writes the ARGB32 surface as an 8-bit RGBA PNG (colours un-premultiplied).
std::expected<void, std::string> write_png(cairo_surface_t* surface, const std::filesystem::path& path);

// Reads a PNG into an upload: blue, green, red, alpha bytes, straight alpha. Sides above 32767
// are refused.
std::expected<ImageUpload, std::string> read_png(const std::filesystem::path& path, std::uint64_t key = 0);

}  // namespace qelt::ui::gfx
