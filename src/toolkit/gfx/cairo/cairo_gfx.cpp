/*
 * Software renderer built on Cairo. CairoGfx draws through one context, cr_, into a Target's
 * ARGB32 surface; ImageTarget is a target that simply owns such a surface. Each frame opens with
 * begin_frame, which advances frame_, clears to the clear colour or the cached backdrop, and drops
 * leftover clips. It closes with end_frame, which checks the context, flushes and presents, and
 * every kEvictEvery frames evicts cache entries unused for that long. The caches are uploaded
 * images with optional device-pixel scaled copies, A8 masks of solid rounded shapes, and gradient
 * stop lists; the image and mask entries record the frame of their last use. Each clip is a
 * cairo_save tracked in clips_, so every push_clip must be matched by a pop_clip, and pop_clip
 * reapplies the current transform after restoring.
 */
#include "toolkit/gfx/cairo/cairo_gfx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "base/siphash.h"

namespace qelt::ui::gfx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::size_t kGradientLimit = 512;
// Both the eviction period and the age, in frames, at which unused scaled copies and masks are
// dropped.
constexpr std::uint64_t kEvictEvery = 120;
// Once there are more than 900 images, trim_images keeps only the most recently used 700, plus any
// tied with the 700th.
constexpr std::size_t kImageLimit = 900;
constexpr std::size_t kImageKeep = 700;
// That is 512 × 512 device pixels of mask.
constexpr double kMaxShapePixels = 262'144;        // larger shapes are drawn directly
// 16 MiB.
constexpr std::size_t kShapeBytes = 16u << 20;     // the kept masks together; beyond, they start over
// 4,194,304 device pixels, the area of a 2048 × 2048 box.
constexpr double kMaxScaledPixels = 1 << 22;       // larger scaled images are resampled each time
constexpr std::size_t kScaledBytes = 32u << 20;    // the kept scaled copies together; beyond, they start over

// True for an empty list; false as soon as any value is NaN or infinite.
bool finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
bool finite(const Rect& r) { return finite({r.x, r.y, r.w, r.h}); }

std::string cairo_error(std::string_view what, cairo_status_t status) {
  return std::string(what) + ": " + cairo_status_to_string(status);
}

// The rectangle's outline with corners rounded by r (none when r is 0).
void rect_path(cairo_t* cr, const Rect& rect, float r) {
  if (r > 0)
    rounded_rect(cr, rect.x, rect.y, rect.w, rect.h, r);
  else
    cairo_rectangle(cr, rect.x, rect.y, rect.w, rect.h);
}

// Example: radius 20 on a 30 × 100 rectangle gives 15; a negative radius gives 0.
float clamp_radius(float radius, float w, float h) { return std::max(std::min({radius, w / 2, h / 2}), 0.0f); }

// The key hashes the bit patterns of the values, so 0.0 and -0.0 give different keys.
std::uint64_t hash_stops(const std::vector<GradientStop>& stops) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, 64 bits, over the stops' 32-bit values
  for (const GradientStop& s : stops)
    for (float v : {s.position, s.r, s.g, s.b, s.a}) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xFF)) * 0x100000001B3ull;
    }
  return h;
}

void round_stroke(cairo_t* cr, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_miter_limit(cr, 10);
}

void plain_stroke(cairo_t* cr, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
}

}  // namespace

// ---------------------------------------------------------------- image target

ImageTarget::~ImageTarget() {
  if (surface_) cairo_surface_destroy(surface_);
}

Status ImageTarget::resize(std::uint32_t w, std::uint32_t h) {
  if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE) return std::unexpected(std::string("scene too large"));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    const cairo_status_t st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    return std::unexpected(cairo_error("scene", st));
  }
  // The old surface is destroyed only after the new one has been created without error, so a
  // failed resize leaves the previous target in place.
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = s;
  return {};
}

Status ImageTarget::present() {
  cairo_surface_flush(surface_);
  // Counts the frames presented.
  ++presented;
  return {};
}

// ---------------------------------------------------------------- creation and size

CairoGfx::CairoGfx(std::unique_ptr<Target> target, float dpi)
    : target_(std::move(target)), dpi_(dpi) {
  effects.set_dpi(dpi);
}

CairoGfx::~CairoGfx() {
  for (auto& [key, image] : images_) {
    drop_scaled(image.scaled);
    cairo_surface_destroy(image.surface);
  }
  for (auto& [key, shape] : shapes_) cairo_surface_destroy(shape.mask);
  drop_backdrop();
  if (cr_) cairo_destroy(cr_);
}

std::expected<std::unique_ptr<CairoGfx>, std::string> CairoGfx::create(std::unique_ptr<Target> target,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       float dpi) {
  if (!target) return std::unexpected(std::string("no target"));
  std::unique_ptr<CairoGfx> g(new CairoGfx(std::move(target), dpi));
  auto fonts = text::load_fonts();
  if (!fonts) return std::unexpected(fonts.error());
  g->text_ = std::move(*fonts);
  // Zero sizes become 1 so that no Cairo surface is ever created empty.
  g->width_ = std::max<std::uint32_t>(width, 1);
  g->height_ = std::max<std::uint32_t>(height, 1);
  // On failure, the partly built object is freed by the unique_ptr when this function returns.
  if (auto built = g->build_rings(); !built) return std::unexpected(built.error());
  if (auto made = g->make_targets(); !made) return std::unexpected(made.error());
  return g;
}

Status CairoGfx::build_rings() {
  rings_.clear();
  for (path::BackdropRing& spec : path::backdrop_rings()) {
    CairoPath p = build_cairo_path(spec.text);
    if (!p) return std::unexpected(std::string("a backdrop ring could not be built"));
    rings_.push_back(Ring{std::move(p), spec.opacity, spec.half_extent});
  }
  return {};
}

Status CairoGfx::make_targets() {
  while (!clips_.empty()) pop_clip();
  if (cr_) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
  // If this fails, cr_ stays null, and begin_frame tries make_targets again on its next call.
  if (auto r = target_->resize(width_, height_); !r) return r;
  cr_ = cairo_create(target_->surface());
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    const cairo_status_t st = cairo_status(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    return std::unexpected(cairo_error("drawing context", st));
  }
  // A new context starts with the identity matrix, so the current transform has to be applied to
  // it.
  apply_transform();
  return {};
}

Status CairoGfx::resize(std::uint32_t w, std::uint32_t h, float dpi) {
  w = std::max<std::uint32_t>(w, 1);
  h = std::max<std::uint32_t>(h, 1);
  // Returns early only when a context exists, so a size that previously failed to set up is
  // retried.
  if (cr_ && w == width_ && h == height_ && dpi == dpi_) return {};
  // Dropping the backdrop makes begin_frame rebuild it at the new size.
  drop_backdrop();
  width_ = w;
  height_ = h;
  if (dpi != dpi_) {
    dpi_ = dpi;
    effects.set_dpi(dpi);  // the glass pool and lens maps depend on the DPI; the shadows' buffers do not
  }
  return make_targets();
}

void CairoGfx::apply_transform() {
  if (!cr_) return;
  const Transform& t = transform();
  const double v = dpi_ / 96.0;
  // Example: at dpi 192 with scale 1.5 and dx 10, k is 3 and the x offset is 20.
  const double k = v * t.scale;
  degenerate_ = !(std::isfinite(k) && k != 0 && std::isfinite(v * t.dx) && std::isfinite(v * t.dy));
  // When degenerate_ is set, the matrix is left unchanged.
  if (degenerate_) return;  // a singular matrix would put the context into an error state
  cairo_matrix_t m;
  cairo_matrix_init(&m, k, 0, 0, k, v * t.dx, v * t.dy);
  cairo_set_matrix(cr_, &m);
}

// ---------------------------------------------------------------- images

Status CairoGfx::upload_image(std::uint64_t key, std::uint32_t w, std::uint32_t h,
                              std::span<const std::uint8_t> pixels) {
  if (w == 0 || h == 0 || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE)
    return std::unexpected(std::string("image size out of range"));
  const std::uint64_t expected_bytes = std::uint64_t{w} * h * 4;  // sides <= 32767: no overflow
  if (pixels.size() != expected_bytes) return std::unexpected(std::string("image bytes do not match its size"));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    const cairo_status_t st = cairo_surface_status(s);
    cairo_surface_destroy(s);
    return std::unexpected(cairo_error("image", st));
  }
  // Cairo requires a flush before its pixel data is written directly, and mark_dirty after the
  // write.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* in = pixels.data() + std::size_t{y} * w * 4;
    std::uint8_t* out = data + std::size_t{y} * static_cast<std::size_t>(stride);
    // Rows are copied byte for byte, so the input must already be in the surface's byte order; the
    // loop below only premultiplies.
    std::memcpy(out, in, std::size_t{w} * 4);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out + std::size_t{x} * 4;
      const unsigned a = p[3];
      if (a == 255) continue;
      // Example: a channel of 200 with alpha 128 gives 200 × 128 / 255 = 100.39, stored as 100.
      // Opaque pixels are skipped because premultiplying would leave them unchanged.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * a / 255);  // truncating
    }
  }
  cairo_surface_mark_dirty(s);
  auto [it, inserted] = images_.try_emplace(key);
  // Re-uploading under an existing key frees the old surface and its scaled copy before the entry
  // is replaced.
  if (!inserted) {
    drop_scaled(it->second.scaled);
    cairo_surface_destroy(it->second.surface);
  }
  it->second = Image{s, frame_, {}};
  return {};
}

void CairoGfx::draw_image(std::uint64_t key, const Rect& rect, float radius, float image_opacity) {
  auto it = images_.find(key);
  if (it == images_.end()) return;
  // Marked as used even when nothing is drawn below, so an image that is asked for but not visible
  // is not evicted.
  it->second.last_use = frame_;
  if (!drawable() || !finite(rect) || !finite({radius, image_opacity}) || rect.w <= 0 || rect.h <= 0) return;
  cairo_surface_t* img = it->second.surface;
  const double pw = cairo_image_surface_get_width(img), ph = cairo_image_surface_get_height(img);
  // Example: a 200 × 100 image into a 50 × 50 rectangle gives k = max(0.25, 0.5) = 0.5. The
  // visible source is 100 × 100, so sx is 50 and sy is 0.
  const double k = std::max(rect.w / pw, rect.h / ph);  // cover
  const double sx = (pw - rect.w / k) / 2, sy = (ph - rect.h / k) / 2;  // centred crop
  const double on_screen = k * transform().scale * dpi_ / 96.0;
  // Images magnified on screen use the BEST filter; others use GOOD.
  const cairo_filter_t filter = on_screen > 1 ? CAIRO_FILTER_BEST : CAIRO_FILTER_GOOD;
  const double alpha = std::clamp(image_opacity * opacity(), 0.0f, 1.0f);
  push_clip(rect, radius);
  cairo_save(cr_);
  cairo_matrix_t base;
  cairo_get_matrix(cr_, &base);
  if (!paint_scaled_copy(it->second, base, rect, radius, k, sx, sy, filter, alpha)) {
    cairo_translate(cr_, rect.x, rect.y);
    cairo_scale(cr_, k, k);
    cairo_set_source_surface(cr_, img, -sx, -sy);
    cairo_pattern_set_filter(cairo_get_source(cr_), filter);
    // PAD repeats the edge pixels, so a fractional crop does not pull in transparency at the
    // border.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, alpha);
  }
  cairo_restore(cr_);
  pop_clip();
}

std::size_t CairoGfx::scaled_copies() const {
  return static_cast<std::size_t>(
      std::count_if(images_.begin(), images_.end(), [](const auto& e) { return e.second.scaled.surface != nullptr; }));
}

void CairoGfx::drop_scaled(ScaledCopy& copy) {
  if (!copy.surface) return;
  // Subtracts stride × height, the same size that paint_scaled_copy added for this copy.
  scaled_bytes_ -= static_cast<std::size_t>(cairo_image_surface_get_stride(copy.surface)) *
                   static_cast<std::size_t>(cairo_image_surface_get_height(copy.surface));
  cairo_surface_destroy(copy.surface);
  copy = ScaledCopy{};
}

bool CairoGfx::paint_scaled_copy(Image& image, const cairo_matrix_t& base, const Rect& rect, float radius, double k,
                                 double sx, double sy, cairo_filter_t filter, double alpha) {
  // Only on the scene itself, under a plain scale: there the copy is resampled in the scene's own
  // device pixels, with the same matrices and the same box Cairo samples over, so each of its
  // pixels is the value the direct paint would fetch there.
  cairo_surface_t* scene = target_->surface();
  if (!keep_scaled_images || cairo_get_target(cr_) != scene) return false;
  double ox = 0, oy = 0, dsx = 1, dsy = 1;
  cairo_surface_get_device_offset(scene, &ox, &oy);
  cairo_surface_get_device_scale(scene, &dsx, &dsy);
  if (ox != 0 || oy != 0 || dsx != 1 || dsy != 1) return false;
  // When base.xx × k is 1, the image is drawn at its own size and there is nothing to resample.
  if (base.xy != 0 || base.yx != 0 || base.xx != base.yy || base.xx * k == 1) return false;
  // The box the paint covers: the clip within the scene, in device pixels (whole ones).
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  // With the identity matrix, the clip extents come back in device pixels.
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  cairo_restore(cr_);
  // Returns false for an empty clip or one larger than kMaxScaledPixels.
  if (!(x2 > x1 && y2 > y1) || (x2 - x1) * (y2 - y1) > kMaxScaledPixels) return false;
  const std::array<int, 4> box{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1),
                               static_cast<int>(y2 - y1)};
  // Only an image nothing cuts: its box is then the one Cairo samples over either way. A cut box
  // (an outer clip, the scene's edge) may be sampled over another box, which moves pixels by one.
  const double l = base.xx * rect.x + base.x0, t = base.yy * rect.y + base.y0;
  const double r = l + base.xx * rect.w, b = t + base.yy * rect.h;
  const bool rounded = radius > 0.5f;
  // These mirror how push_clip rounds its edges. A non-antialiased rectangle snaps each edge to
  // the nearest pixel (10.6 becomes 11), while a rounded clip covers every pixel it touches (10.6
  // becomes 10 on the left).
  const auto lo = [&](double v) { return rounded ? std::floor(v) : std::floor(v + 0.5); };
  const auto hi = [&](double v) { return rounded ? std::ceil(v) : std::floor(v + 0.5); };
  if (lo(l) != x1 || lo(t) != y1 || hi(r) != x2 || hi(b) != y2) return false;
  // Everything that decides the resampled pixels. The copy is reused while this and the box are
  // unchanged.
  const std::array<double, 9> how{base.xx, base.x0, base.y0, rect.x, rect.y, k, sx, sy, static_cast<double>(filter)};
  ScaledCopy& copy = image.scaled;
  if (!copy.surface || copy.how != how || copy.box != box) {
    drop_scaled(copy);
    // Resample into a surface whose pixels sit where the scene's do, clipped to the box, then keep the box.
    cairo_surface_t* work = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box[0] + box[2], box[1] + box[3]);
    cairo_surface_t* kept = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box[2], box[3]);
    cairo_t* w = cairo_create(work);
    cairo_set_antialias(w, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(w, box[0], box[1], box[2], box[3]);
    cairo_clip(w);
    cairo_set_antialias(w, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_matrix(w, &base);
    cairo_translate(w, rect.x, rect.y);
    cairo_scale(w, k, k);
    cairo_set_source_surface(w, image.surface, -sx, -sy);
    cairo_pattern_set_filter(cairo_get_source(w), filter);
    cairo_pattern_set_extend(cairo_get_source(w), CAIRO_EXTEND_PAD);
    // SOURCE stores the image's own values; the paint alpha is applied only when the copy is
    // painted.
    cairo_set_operator(w, CAIRO_OPERATOR_SOURCE);
    cairo_paint(w);
    // The kept surface's status is checked here, before its data is written.
    const bool ok = cairo_status(w) == CAIRO_STATUS_SUCCESS && cairo_surface_status(kept) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(w);
    if (ok) {
      cairo_surface_flush(work);
      cairo_surface_flush(kept);
      const int in_stride = cairo_image_surface_get_stride(work), out_stride = cairo_image_surface_get_stride(kept);
      const unsigned char* in = cairo_image_surface_get_data(work);
      unsigned char* out = cairo_image_surface_get_data(kept);
      for (int y = 0; y < box[3]; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * out_stride,
                    in + static_cast<std::size_t>(box[1] + y) * in_stride + static_cast<std::size_t>(box[0]) * 4,
                    static_cast<std::size_t>(box[2]) * 4);
      cairo_surface_mark_dirty(kept);
    }
    cairo_surface_destroy(work);
    if (!ok) {
      cairo_surface_destroy(kept);
      return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(kept)) * static_cast<std::size_t>(box[3]);
    // Going over the budget drops every scaled copy of every image before this one is counted.
    if (scaled_bytes_ + bytes > kScaledBytes)
      for (auto& [key, other] : images_) drop_scaled(other.scaled);
    scaled_bytes_ += bytes;
    copy = ScaledCopy{kept, how, box, frame_};
  }
  copy.last_use = frame_;
  // The copy is already in device pixels at the box's origin. The matrix change is undone by the
  // cairo_restore in draw_image.
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, copy.surface, box[0], box[1]);
  cairo_paint_with_alpha(cr_, alpha);
  return true;
}

void CairoGfx::trim_images() {
  if (images_.size() <= kImageLimit) return;
  std::vector<std::uint64_t> uses;
  uses.reserve(images_.size());
  for (const auto& [key, image] : images_) uses.push_back(image.last_use);
  std::sort(uses.begin(), uses.end(), std::greater<>());
  // The 700th most recent use. Every image used at that frame or later stays, so ties can keep
  // more than 700.
  const std::uint64_t threshold = uses[kImageKeep - 1];
  for (auto it = images_.begin(); it != images_.end();) {
    if (it->second.last_use >= threshold) {
      ++it;
      continue;
    }
    drop_scaled(it->second.scaled);
    cairo_surface_destroy(it->second.surface);
    it = images_.erase(it);
  }
}

// ---------------------------------------------------------------- frames

Status CairoGfx::begin_frame() {
  // Incremented first, so every use recorded during this frame carries the new number.
  ++frame_;
  text_->sweep_layouts();
  effects.begin_frame();
  const std::optional<Color> colour = clear_color();
  if (colour) {
    drop_backdrop();
  } else if (!backdrop_ || backdrop_size_ != std::array{width_, height_}) {
    if (auto built = build_backdrop(); !built) return built;
  }
  if (auto ready = target_->wait_ready(); !ready) return ready;
  // A context left in an error state by the previous frame is replaced here.
  if (!cr_ || cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    if (auto made = make_targets(); !made) return made;
  }
  while (!clips_.empty()) pop_clip();
  cairo_identity_matrix(cr_);
  // SOURCE replaces every pixel, alpha included. NEAREST is used because the backdrop matches the
  // target pixel for pixel.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  if (backdrop_) {
    cairo_set_source_surface(cr_, backdrop_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  } else {
    // Reached only with a clear colour: without one, the backdrop was built above or begin_frame
    // has already returned.
    const Color& c = *colour;
    cairo_set_source_rgba(cr_, c[0], c[1], c[2], c[3]);
  }
  cairo_paint(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  reset_stacks();
  return {};
}

Status CairoGfx::end_frame() {
  while (!clips_.empty()) pop_clip();
  // A Cairo error from any call during the frame shows up here; begin_frame then recreates the
  // context.
  const cairo_status_t status = cairo_status(cr_);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(cairo_error("frame", status));
  cairo_surface_flush(target_->surface());
  if (auto shown = target_->present(); !shown) return shown;
  // Example: frame 240 evicts and frame 241 does not.
  if (frame_ % kEvictEvery == 0) evict();
  return {};
}

void CairoGfx::evict() {
  effects.end_frame(frame_);
  trim_images();
  for (auto& [key, image] : images_)
    if (frame_ - image.scaled.last_use >= kEvictEvery) drop_scaled(image.scaled);
  std::erase_if(shapes_, [&](auto& entry) {
    if (frame_ - entry.second.last_use < kEvictEvery) return false;
    shape_bytes_ -= static_cast<std::size_t>(cairo_image_surface_get_stride(entry.second.mask)) *
                    cairo_image_surface_get_height(entry.second.mask);
    cairo_surface_destroy(entry.second.mask);
    return true;
  });
}

void CairoGfx::drop_backdrop() {
  if (backdrop_) cairo_surface_destroy(backdrop_);
  backdrop_ = nullptr;
  backdrop_size_ = {0, 0};
}

// ---------------------------------------------------------------- clips

void CairoGfx::push_clip(const Rect& rect, float radius) {
  if (!cr_) return;
  cairo_save(cr_);
  // An entry is pushed before the check below, so a clip that shows nothing still gets a matching
  // pop.
  clips_.push_back(radius <= 0.5f ? 0 : 1);
  cairo_new_path(cr_);
  if (!drawable() || !finite(rect) || !std::isfinite(radius)) {
    cairo_rectangle(cr_, 0, 0, 0, 0);  // nothing inside can be seen
    cairo_clip(cr_);
    return;
  }
  if (radius <= 0.5f) {
    // With antialiasing off, each edge snaps to the nearest whole pixel; paint_scaled_copy relies
    // on this rounding.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr_, rect.x, rect.y, rect.w, rect.h);
    cairo_clip(cr_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  } else {
    rect_path(cr_, rect, clamp_radius(radius, rect.w, rect.h));
    cairo_clip(cr_);
  }
}

void CairoGfx::pop_clip() {
  if (clips_.empty()) return;
  clips_.pop_back();
  // Undoes the cairo_save made in push_clip, then reasserts the current transform.
  cairo_restore(cr_);
  apply_transform();
}

// ---------------------------------------------------------------- paints

const std::vector<GradientStop>* CairoGfx::gradient_stops(const std::vector<GradientStop>& stops) {
  const std::uint64_t key = hash_stops(stops);
  if (auto it = gradients_.find(key); it != gradients_.end()) return &it->second;
  // Once there are more than 512 entries, the whole map is cleared before this list is stored.
  if (gradients_.size() > kGradientLimit) gradients_.clear();
  return &gradients_.emplace(key, stops).first->second;
}

bool CairoGfx::set_paint(const Paint& paint, const Rect& box) {
  const float op = opacity();
  if (const Solid* s = std::get_if<Solid>(&paint)) {
    if (!finite({s->r, s->g, s->b, s->a})) return false;
    cairo_set_source_rgba(cr_, s->r, s->g, s->b, s->a * op);
    return true;
  }
  const Linear& lin = std::get<Linear>(paint);
  // Gradient ends are fractions of the box: with box x 100 and width 200, an x0 of 0.25 starts at
  // x 150.
  if (lin.stops.empty() || !finite({lin.x0, lin.y0, lin.x1, lin.y1}) || !finite(box)) return false;
  for (const GradientStop& s : lin.stops)
    if (!finite({s.position, s.r, s.g, s.b, s.a})) return false;
  const std::vector<GradientStop>* stops = gradient_stops(lin.stops);
  cairo_pattern_t* p = cairo_pattern_create_linear(box.x + lin.x0 * box.w, box.y + lin.y0 * box.h,
                                                   box.x + lin.x1 * box.w, box.y + lin.y1 * box.h);
  for (const GradientStop& s : *stops)  // colours interpolate straight, as the stops ask
    cairo_pattern_add_color_stop_rgba(p, std::clamp(s.position, 0.0f, 1.0f), s.r, s.g, s.b, s.a * op);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  const bool ok = cairo_pattern_status(p) == CAIRO_STATUS_SUCCESS;
  // The pattern is destroyed right after set_source, while the context holds its own reference to
  // it.
  if (ok) cairo_set_source(cr_, p);
  cairo_pattern_destroy(p);
  return ok;
}

// ---------------------------------------------------------------- primitives

bool CairoGfx::draw_shape(const Rect& rect, float radius, float line, const Solid& colour) {
  if (!finite({colour.r, colour.g, colour.b, colour.a})) return false;
  cairo_matrix_t ctm;  // the context's (the glass may point it at a panel's own image)
  cairo_get_matrix(cr_, &ctm);
  // Only axis-aligned, uniform scales are handled; otherwise callers draw the path directly.
  if (ctm.xy != 0 || ctm.yx != 0 || ctm.xx != ctm.yy) return false;
  const double k = ctm.xx;
  // The shape in device pixels, placed on its pixel by the fraction of its corner.
  const double dx = ctm.x0 + k * rect.x, dy = ctm.y0 + k * rect.y;
  const double w = k * rect.w, h = k * rect.h, r = k * radius, lw = k * line;
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6) return false;
  // Example: dx 10.3 gives ix 10 and fx 0.3. The fraction goes into the key, so each subpixel
  // offset gets its own mask.
  const double ix = std::floor(dx), iy = std::floor(dy), fx = dx - ix, fy = dy - iy;
  // Leaves room for half the stroke plus one pixel: a line width of 3 gives a pad of 3.
  const int pad = static_cast<int>(std::ceil(lw / 2)) + 1;
  // Example: w 100.5 with fx 0.3 gives ceil(100.8) = 101, plus twice the pad of 3, so 107.
  const double mw = std::ceil(fx + w) + 2 * pad, mh = std::ceil(fy + h) + 2 * pad;
  // Written as !(<=) so that a NaN size is rejected as well.
  if (!(mw * mh <= kMaxShapePixels)) return false;
  siphash::Hasher13 hash;
  // The key holds size, radius, line width and subpixel offset, but not the whole-pixel position,
  // so the same shape at another place reuses its mask.
  for (double d : {w, h, r, lw, fx, fy}) hash.write_u64(std::bit_cast<std::uint64_t>(d));
  const std::uint64_t key = hash.finish();
  auto it = shapes_.find(key);
  if (it == shapes_.end()) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(mw), static_cast<int>(mh));
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(mask);
      return false;
    }
    cairo_t* m = cairo_create(mask);
    cairo_set_source_rgba(m, 1, 1, 1, 1);
    if (r > 0) {
      rounded_rect(m, pad + fx, pad + fy, w, h, r);
    } else {
      cairo_rectangle(m, pad + fx, pad + fy, w, h);
    }
    if (line > 0) {
      plain_stroke(m, lw);
      cairo_stroke(m);
    } else {
      cairo_fill(m);
    }
    const bool ok = cairo_status(m) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(m);
    cairo_surface_flush(mask);
    if (!ok) {
      cairo_surface_destroy(mask);
      return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(mask)) * static_cast<std::size_t>(mh);
    // Going over the budget drops every mask, and the byte count starts again from zero.
    if (shape_bytes_ + bytes > kShapeBytes) {
      for (auto& [old_key, shape] : shapes_) cairo_surface_destroy(shape.mask);
      shapes_.clear();
      shape_bytes_ = 0;
    }
    shape_bytes_ += bytes;
    it = shapes_.emplace(key, Shape{mask, pad, frame_}).first;
  }
  it->second.last_use = frame_;
  cairo_save(cr_);
  // The mask is in device pixels, so it is placed at the whole-pixel corner minus its pad under
  // the identity matrix.
  cairo_identity_matrix(cr_);
  cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, colour.a * opacity());
  cairo_mask_surface(cr_, it->second.mask, ix - it->second.pad, iy - it->second.pad);
  cairo_restore(cr_);
  return true;
}

void CairoGfx::fill_rounded_rect(const Rect& rect, float radius, const Paint& paint) {
  if (!drawable() || !finite(rect) || !std::isfinite(radius) || rect.w <= 0 || rect.h <= 0) return;
  const Solid* solid_paint = std::get_if<Solid>(&paint);
  // Solid rounded fills try the cached mask first and fall back to a path when draw_shape
  // declines.
  if (solid_paint && radius > 0 && draw_shape(rect, clamp_radius(radius, rect.w, rect.h), 0, *solid_paint)) return;
  if (!set_paint(paint, rect)) return;
  cairo_new_path(cr_);
  rect_path(cr_, rect, radius > 0 ? clamp_radius(radius, rect.w, rect.h) : 0);
  cairo_fill(cr_);
}

void CairoGfx::stroke_rounded_rect(const Rect& rect, float radius, float width, const Paint& paint) {
  if (!drawable() || !finite(rect) || !finite({radius, width}) || rect.w <= 0 || rect.h <= 0 || width <= 0) return;
  const Solid* solid_paint = std::get_if<Solid>(&paint);
  // Solid strokes try the mask even when the radius is 0.
  if (solid_paint && draw_shape(rect, clamp_radius(radius, rect.w, rect.h), width, *solid_paint)) return;
  if (!set_paint(paint, rect)) return;
  cairo_new_path(cr_);
  rect_path(cr_, rect, clamp_radius(radius, rect.w, rect.h));
  plain_stroke(cr_, width);
  cairo_stroke(cr_);
}

void CairoGfx::draw_line(float x0, float y0, float x1, float y1, float width, const Paint& paint, const Rect& box) {
  if (!drawable() || !finite({x0, y0, x1, y1, width}) || width <= 0) return;
  if (!set_paint(paint, box)) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  round_stroke(cr_, width);
  cairo_stroke(cr_);
}

void CairoGfx::draw_arc(float cx, float cy, float radius, float progress, const Paint& paint, float width) {
  if (!drawable() || !finite({cx, cy, radius, progress, width}) || radius <= 0 || width <= 0) return;
  const float p = std::clamp(progress, 0.0f, 1.0f);
  if (p <= 0.001f) return;
  if (!set_paint(paint, Rect{cx - radius, cy - radius, 2 * radius, 2 * radius})) return;
  cairo_new_path(cr_);
  const double top = -kPi / 2;
  // Near-full progress draws a closed circle, so the round caps do not overlap at the top.
  if (p >= 0.999f) {
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, radius, 0, 2 * kPi);
    cairo_close_path(cr_);
  } else {
    cairo_arc(cr_, cx, cy, radius, top, top + 2 * kPi * p);  // clockwise from 12 o'clock
  }
  round_stroke(cr_, width);
  cairo_stroke(cr_);
}

void CairoGfx::fill_circle(float cx, float cy, float radius, const Color& color) {
  if (!drawable() || !finite({cx, cy, radius}) || radius <= 0) return;
  // A solid paint ignores the box.
  if (!set_paint(solid(color), Rect{})) return;
  cairo_new_path(cr_);
  cairo_arc(cr_, cx, cy, radius, 0, 2 * kPi);
  cairo_fill(cr_);
}

void CairoGfx::draw_text(std::string_view text, const TextStyle& style, const Rect& rect) {
  // Only the width bounds the text; the rectangle's height is not checked.
  if (!drawable() || text.empty() || !(rect.w > 0) || !finite({rect.x, rect.y, rect.w})) return;
  text_->draw(cr_, text, style, rect.x, rect.y, rect.w, opacity());
}

glass::Scene CairoGfx::glass_scene() { return {cr_, target_->surface(), width_, height_, dpi_, frame_, &cr_}; }

void CairoGfx::draw_glass(const Rect& rect, const GlassStyle& style) {
  if (!drawable() || !finite({rect.x, rect.y, rect.w, rect.h})) return;
  glass::draw_panel(*this, glass_scene(), effects, rect, style);
}

void CairoGfx::draw_shadow(const Rect& rect, const Color& color, float blur) {
  if (!drawable() || !finite({rect.x, rect.y, rect.w, rect.h, blur})) return;
  glass::draw_shadow(*this, glass_scene(), effects, rect, color, blur);
}

void CairoGfx::draw_icon(std::uint8_t kind, const Rect& square, const Color& color, float stroke) {
  if (kind >= path::ICON_COUNT || !drawable()) return;
  if (!finite({square.x, square.y, square.w, stroke}) || !finite({color[0], color[1], color[2], color[3]})) return;
  CairoPath& geometry = icons_[kind];
  if (!geometry) geometry = build_cairo_path(path::icon_path(kind));  // a failure is tried again next time
  if (!geometry) return;
  const float u = std::fmin(square.w, square.h) / 24;  // a NaN height gives the width
  if (!(u > 0) || !std::isfinite(u)) return;
  cairo_set_source_rgba(cr_, color[0], color[1], color[2], color[3] * opacity());
  cairo_save(cr_);
  cairo_translate(cr_, square.x, square.y);
  cairo_scale(cr_, u, u);
  cairo_new_path(cr_);
  cairo_append_path(cr_, geometry.get());
  round_stroke(cr_, stroke / u);  // the width stays in the caller's coordinates
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

}  // namespace qelt::ui::gfx
