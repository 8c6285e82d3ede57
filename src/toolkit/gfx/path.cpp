/*
 * Parses SVG path data into calls on a Sink: a Reader walks the text command by command, tracking
 * the current point, the figure's start and the last control points. Quadratics are raised to
 * cubics and arcs are converted from end points to centre form before they reach the sink, which
 * receives only begin_figure, line_to, cubic_to, arc_to and end_figure. next_number takes the
 * longest numeric prefix and converts it with from_chars. backdrop_rings builds, without parsing,
 * the texts and measures of a fixed set of wavy rings around (400, 400).
 */
#include "toolkit/gfx/path.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qelt::ui::path {

namespace {

bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_number(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }
bool is_command(char c) {
  // E and e are left out because they start an exponent inside a number.
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && c != 'E' && c != 'e';
}

void skip_separators(std::string_view text, std::size_t& i) {
  while (i < text.size() && is_separator(text[i])) ++i;
}

// The decimal number in s as f32; 0 unless all of s is one number. Beyond the range of f32 it
// becomes an infinity (or 0 below it), as a float conversion does.
float to_float(std::string_view s) {
  // from_chars takes no leading '+', so one is dropped here; a second one makes the text no
  // number.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  const char* end = s.data() + s.size();
  float value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), end, value);
  if (ptr != end) return 0;
  if (ec == std::errc()) return value;
  // Out of f32 range: a reparse as double tells overflow (magnitude at least 1, giving infinity)
  // from underflow (giving a signed zero); "1e39" becomes infinity and "1e-50" becomes 0.
  if (ec != std::errc::result_out_of_range) return 0;
  const bool negative = s.front() == '-';
  double wide = 0;
  auto [wptr, wec] = std::from_chars(s.data(), end, wide);
  bool huge;
  if (wec == std::errc()) {
    huge = std::fabs(wide) >= 1;
  } else {  // beyond double too: the exponent's sign decides
    const std::size_t e = s.find_first_of("eE");
    huge = e == std::string_view::npos || e + 1 >= s.size() || s[e + 1] != '-';
  }
  (void)wptr;
  if (!huge) return negative ? -0.0f : 0.0f;
  return negative ? -INFINITY : INFINITY;
}

struct Point {
  float x = 0, y = 0;
};

// The arc from `from` to `to` in centre form, after the endpoint-to-centre conversion of SVG
// path data. False when there is nothing to draw (the end points coincide).
bool centre_arc(Point from, Point to, float rx_in, float ry_in, float rotation_deg, bool large, bool sweep,
                ArcSegment& out) {
  if (from.x == to.x && from.y == to.y) return false;
  double rx = std::fabs(static_cast<double>(rx_in)), ry = std::fabs(static_cast<double>(ry_in));
  const double phi = static_cast<double>(rotation_deg) * M_PI / 180.0;
  const double c = std::cos(phi), s = std::sin(phi);
  const double hx = (static_cast<double>(from.x) - to.x) / 2, hy = (static_cast<double>(from.y) - to.y) / 2;
  // The half chord between the end points, rotated into the ellipse's own axes.
  const double x1 = c * hx + s * hy, y1 = -s * hx + c * hy;
  // Radii too small to join the end points grow until they just do.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // From (0, 0) to (10, 0) with radii 2: x1 = -5, lambda = 6.25, the radii grow by 2.5 to 5, num
  // becomes 0 and the centre lands on the midpoint (5, 0).
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // The clamp at 0 absorbs a slightly negative quotient left by rounding after the radii were
  // scaled.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // The sign chooses between the two possible centres; equal flags take the negative root.
  if (large == sweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
  const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double start = std::atan2(uy, ux);
  // The signed angle from u to v, from the cross and dot products; it is then shifted by a full
  // turn so that sweep 1 gives a positive sweep and sweep 0 a negative one.
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && delta > 0) delta -= 2 * M_PI;
  if (sweep && delta < 0) delta += 2 * M_PI;
  out.cx = static_cast<float>(c * cxp - s * cyp + (static_cast<double>(from.x) + to.x) / 2);
  out.cy = static_cast<float>(s * cxp + c * cyp + (static_cast<double>(from.y) + to.y) / 2);
  out.rx = static_cast<float>(rx);
  out.ry = static_cast<float>(ry);
  // Rotation is handed on in radians.
  out.rotation = static_cast<float>(phi);
  out.start = static_cast<float>(start);
  out.sweep = static_cast<float>(delta);
  out.x = to.x;
  out.y = to.y;
  return true;
}

// Reads one arc flag: the next single character after separators, set when it is '1'.
bool next_flag(std::string_view text, std::size_t& i) {
  skip_separators(text, i);
  if (i >= text.size()) return false;
  // Only one character is taken, so flags may run into the numbers after them: in "0 01 5 5",
  // large is 0, sweep 1, and the end point is (5, 5).
  return text[i++] == '1';
}

// The reader's state while it walks one path text.
class Reader {
 public:
  Reader(std::string_view text, Sink& sink) : text_(text), sink_(sink) {}

  // A number with no command before it repeats the last command; any other character ends reading,
  // and a figure still open at the end is finished without closing it.
  void run() {
    for (;;) {
      skip_separators(text_, i_);
      if (i_ >= text_.size()) break;
      const char ch = text_[i_];
      if (is_command(ch)) {
        command_ = ch;
        ++i_;
      } else if (!starts_number(ch)) {
        break;
      }
      if (!step()) break;
    }
    if (open_) sink_.end_figure(false);
  }

 private:
  float number() { return next_number(text_, i_); }
  Point point(Point offset) {
    const float x = number();
    const float y = number();
    return {x + offset.x, y + offset.y};
  }
  // Drawing commands with no preceding M, or after Z, start a figure at the current point.
  void ensure_figure() {
    if (!open_) {
      sink_.begin_figure(current_.x, current_.y);
      open_ = true;
    }
  }
  void cubic(Point c1, Point c2, Point p) {
    sink_.cubic_to(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
    current_ = p;
  }
  // A quadratic curve raised to a cubic.
  void quadratic(Point q, Point p) {
    constexpr float kTwoThirds = 0.6666667f;
    // Exact degree elevation: each control point lies two thirds of the way from an end point
    // toward q.
    const Point c1{current_.x + kTwoThirds * (q.x - current_.x), current_.y + kTwoThirds * (q.y - current_.y)};
    const Point c2{p.x + kTwoThirds * (q.x - p.x), p.y + kTwoThirds * (q.y - p.y)};
    cubic(c1, c2, p);
    last_quadratic_ = q;
  }

  // Carries out one command with its numbers; false ends the reading.
  bool step() {
    // Lower-case commands are relative: the current point is added to each point read.
    const bool relative = command_ >= 'a' && command_ <= 'z';
    const char u = relative ? static_cast<char>(command_ - 'a' + 'A') : command_;
    const Point offset = relative ? current_ : Point{};
    if (u == 'Z') {
      if (open_) sink_.end_figure(true);
      skip_separators(text_, i_);
      open_ = false;
      current_ = start_;
      after_cubic_ = after_quadratic_ = false;
      // Numbers straight after Z act as a move, so they start a new figure.
      if (i_ < text_.size() && starts_number(text_[i_])) command_ = relative ? 'm' : 'M';
      return true;
    }
    if (u != 'M' && u != 'L' && u != 'H' && u != 'V' && u != 'C' && u != 'S' && u != 'Q' && u != 'T' && u != 'A')
      return false;
    if (u != 'M') ensure_figure();
    bool cubic_now = false, quadratic_now = false;
    switch (u) {
      case 'M': {
        if (open_) sink_.end_figure(false);
        const Point p = point(offset);
        sink_.begin_figure(p.x, p.y);
        open_ = true;
        current_ = start_ = p;
        // Further pairs after a move are lines, as SVG reads them.
        command_ = relative ? 'l' : 'L';
        break;
      }
      case 'L': {
        const Point p = point(offset);
        sink_.line_to(p.x, p.y);
        current_ = p;
        break;
      }
      case 'H': {
        const float x = number() + offset.x;
        sink_.line_to(x, current_.y);
        current_.x = x;
        break;
      }
      case 'V': {
        const float y = number() + offset.y;
        sink_.line_to(current_.x, y);
        current_.y = y;
        break;
      }
      case 'C': {
        const Point c1 = point(offset), c2 = point(offset), p = point(offset);
        cubic(c1, c2, p);
        last_cubic_ = c2;
        cubic_now = true;
        break;
      }
      case 'S': {
        // The first control point mirrors the last cubic's second one about the current point,
        // only right after C or S; current (10, 10) and last (8, 6) give (12, 14). Otherwise it is
        // the current point.
        const Point c1 = after_cubic_ ? Point{2 * current_.x - last_cubic_.x, 2 * current_.y - last_cubic_.y} : current_;
        const Point c2 = point(offset), p = point(offset);
        cubic(c1, c2, p);
        last_cubic_ = c2;
        cubic_now = true;
        break;
      }
      case 'Q': {
        const Point q = point(offset), p = point(offset);
        quadratic(q, p);
        quadratic_now = true;
        break;
      }
      case 'T': {
        // As for S, with the last quadratic control point, only right after Q or T.
        const Point q =
            after_quadratic_ ? Point{2 * current_.x - last_quadratic_.x, 2 * current_.y - last_quadratic_.y} : current_;
        const Point p = point(offset);
        quadratic(q, p);
        quadratic_now = true;
        break;
      }
      case 'A': {
        const float rx = number(), ry = number(), rotation = number();
        const bool large = next_flag(text_, i_);
        const bool sweep = next_flag(text_, i_);
        const Point p = point(offset);
        ArcSegment arc;
        // A zero radius draws a straight line; coinciding end points draw nothing, but the current
        // point still moves.
        if (rx == 0 || ry == 0) {
          sink_.line_to(p.x, p.y);
        } else if (centre_arc(current_, p, rx, ry, rotation, large, sweep, arc)) {
          sink_.arc_to(arc);
        }
        current_ = p;
        break;
      }
    }
    // Reset on every command, so a reflection follows only a curve drawn directly before it.
    after_cubic_ = cubic_now;
    after_quadratic_ = quadratic_now;
    return true;
  }

  std::string_view text_;
  Sink& sink_;
  std::size_t i_ = 0;
  char command_ = 'M';
  Point current_, start_, last_cubic_, last_quadratic_;
  bool open_ = false;
  bool after_cubic_ = false, after_quadratic_ = false;
};

}  // namespace

float next_number(std::string_view text, std::size_t& cursor) {
  skip_separators(text, cursor);
  const std::size_t start = cursor;
  // A number is an optional sign, digits with at most one dot, and an exponent only once something
  // precedes it; a second dot ends it, so "0.5.5" reads as 0.5 and then .5.
  if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) ++cursor;
  bool dot = false;
  while (cursor < text.size()) {
    const char c = text[cursor];
    if (is_digit(c)) {
      ++cursor;
    } else if (c == '.' && !dot) {
      dot = true;
      ++cursor;
    } else if ((c == 'e' || c == 'E') && cursor > start) {
      ++cursor;
      if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) ++cursor;
    } else {
      break;
    }
  }
  // With nothing matched, the empty text reads as 0 and the cursor has passed only separators.
  return to_float(text.substr(start, cursor - start));
}

void build_geometry(std::string_view text, Sink& sink) { Reader(text, sink).run(); }

std::vector<BackdropRing> backdrop_rings() {
  constexpr int kRings = 26, kSteps = 180;
  constexpr float kTwoPi = 6.2831855f;
  std::vector<BackdropRing> rings;
  rings.reserve(kRings);
  // Ring c has base radius 70 + 11.5c and amplitude 5 + 0.9c, so ring 25 gets 357.5 and 27.5;
  // three waves of 3, 5 and 9 lobes shape it.
  for (int c = 0; c < kRings; ++c) {
    const float cf = static_cast<float>(c);
    const float g = 70.0f + 11.5f * cf;
    const float a = 5.0f + 0.9f * cf;
    auto radius = [&](float t) {
      return g + a * std::sin(3 * t + 0.42f * cf) + 0.55f * a * std::sin(5 * t - 0.31f * cf) +
             0.25f * a * std::cos(9 * t + 0.17f * cf);
    };
    BackdropRing ring;
    ring.text.reserve(4000);
    char buf[64];
    const float r0 = radius(0);
    // The first point and the point for step 180 both sit at angle 0, so the outline closes on
    // itself.
    std::snprintf(buf, sizeof buf, "M%.1f %.1f", static_cast<double>(400 + r0), 400.0);
    ring.text += buf;
    for (int j = 1; j <= kSteps; ++j) {
      float x = 400 + r0, y = 400;
      if (j < kSteps) {
        const float t = kTwoPi * static_cast<float>(j) / kSteps;
        const float r = radius(t);
        x = 400 + r * std::cos(t);
        y = 400 + r * std::sin(t);
      }
      std::snprintf(buf, sizeof buf, "L%.1f %.1f", static_cast<double>(x), static_cast<double>(y));
      ring.text += buf;
    }
    ring.text += 'Z';
    ring.base_radius = g;
    ring.amplitude = a;
    // Opacity drops by 0.04 per ring and is held at 0.08 from ring 22 on, where the formula would
    // give 0.07.
    ring.opacity = std::max(0.95f - 0.04f * cf, 0.08f);
    // The three wave amplitudes add up to 1.8a, so this bounds the ring's radius.
    ring.half_extent = g + 1.8f * a;
    rings.push_back(std::move(ring));
  }
  return rings;
}

}  // namespace qelt::ui::path
