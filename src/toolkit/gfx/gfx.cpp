/*
 * Keeps the opacity and transform stacks that every platform context shares, plus one
 * mutex-guarded, process-wide clear colour.
 */
#include "toolkit/gfx/gfx.h"

#include <mutex>

namespace qelt::ui::gfx {

Gfx::Gfx() : opacities_{1.0f}, transforms_{Transform{}} {}

void Gfx::push_opacity(float factor) { opacities_.push_back(factor * opacities_.back()); }

void Gfx::pop_opacity() {
  if (opacities_.size() > 1) opacities_.pop_back();
}

void Gfx::push_transform(float c, float px, float py) {
  const Transform top = transforms_.back();
  // Scales about the pivot, then composes with the top. With identity on top, c = 2 and px = 10:
  // dx = (10 - 20) * 1 + 0 = -10, so x = 10 maps to -10 + 2 * 10 = 10 and the pivot stays put.
  transforms_.push_back(Transform{c * top.scale, (px - px * c) * top.scale + top.dx, (py - py * c) * top.scale + top.dy});
  on_transform();
}

void Gfx::pop_transform() {
  if (transforms_.size() > 1) {
    transforms_.pop_back();
    on_transform();
  }
}

void Gfx::reset_stacks() {
  opacities_.resize(1);
  transforms_.resize(1);
  on_transform();
}

namespace {
// The lock guards the stored colour against a set and a read happening at the same time.
std::mutex clear_mutex;
std::optional<Color> clear_value;
}  // namespace

void set_clear_color(std::optional<Color> color) {
  std::lock_guard lock(clear_mutex);
  clear_value = color;
}

std::optional<Color> clear_color() {
  std::lock_guard lock(clear_mutex);
  return clear_value;
}

}  // namespace qelt::ui::gfx
