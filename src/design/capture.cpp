/*
 * Captures a web page in a headless browser as screenshots, measurements and a text report.
 * capture_page starts a browser, runs capture_with_session on its session, then drops the session
 * before the browser. capture_with_session sets a desktop viewport, loads the URL, runs the
 * measuring and technique scripts, optionally takes three motion frames, makes a fresh capture
 * folder named after the time and a slug of the URL, and works out where to start from the "at"
 * option. It then scrolls and shoots each planned screen, optionally reloads as a phone for one
 * more shot, saves the PNGs and report into the folder, and fills the outcome. target_url,
 * url_slug, parse_pixels and plan_screens are pure helpers for it.
 */
#include "design/capture.h"

#include "base/installed.h"
#include "base/text.h"
#include "computer/image.h"
#include "design/images.h"
#include "design/page_scripts.h"
#include "design/report.h"
#include "os/files.h"
#include "state/clock.h"
#include "state/datadir.h"
#include "tools/dispatch/tool_result.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace qelt::design {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Set by install_browser_setup and read by the capture_page overload that takes no setup.
Installed<BrowserSetup> BROWSER_SETUP;

// A folder name that is taken gets "-2", "-3" … after it; this many are tried.
constexpr unsigned FOLDER_ATTEMPTS = 1000;

// The measured page's first three font names.
std::vector<std::string> font_names(const Value& measurement) {
  std::vector<std::string> names;
  const Value* fonts = json::member(measurement, "fonts");
  if (!fonts || !fonts->is_array()) return names;
  // At most three entries are read; one that is not an array with a text first element is skipped,
  // so fewer names can come back.
  for (std::size_t i = 0; i < fonts->size() && i < 3; ++i) {
    const Value& e = (*fonts)[i];
    if (e.is_array() && !e.empty() && e[0].is_string()) names.push_back(e[0].get<std::string>());
  }
  return names;
}

}  // namespace

// Makes the capture folder: the parents as needed, the folder itself exclusively, so two
// captures that name it in the same millisecond never share it.
std::expected<fs::path, std::string> make_capture_folder(const fs::path& parent, const std::string& name) {
  // A parent that cannot be made is reported with the full intended folder path.
  if (auto made = os::create_dirs(parent); !made)
    return std::unexpected(fmt::format("Couldn't make {}: {}", (parent / name).string(), made.error()));
  // If "x" is taken the loop tries "x-2", "x-3" and so on up to "x-1000"; an existing name gives
  // false with no error or file_exists, both of which move on, while any other error stops.
  for (unsigned n = 1; n <= FOLDER_ATTEMPTS; ++n) {
    const fs::path folder = parent / (n == 1 ? name : fmt::format("{}-{}", name, n));
    std::error_code ec;
    if (fs::create_directory(folder, ec)) return folder;
    if (ec && ec != std::errc::file_exists)
      return std::unexpected(fmt::format("Couldn't make {}: {}", folder.string(), ec.message()));
  }
  // All thousand names were taken.
  return std::unexpected(fmt::format("Couldn't make {}: {}", (parent / name).string(),
                                     std::make_error_code(std::errc::file_exists).message()));
}

std::string model_copy(const std::string& png) {
  // The copy is decoded at MODEL_IMAGE_WIDTH and encoded again; if either step fails the original
  // bytes are returned unchanged.
  auto decoded = decode_png(png, MODEL_IMAGE_WIDTH);
  if (!decoded) return png;
  auto encoded = computer::encode_png(decoded->pixels, decoded->width, decoded->height);
  return encoded ? std::move(*encoded) : png;
}

void install_browser_setup(BrowserSetup setup) { BROWSER_SETUP.set(std::move(setup)); }

std::string target_url(std::string_view target, const fs::path& workdir) {
  const std::string_view t = text::trim(target);
  if (text::contains(t, "://") || t.starts_with("about:") || t.starts_with("data:")) return std::string(t);
  if (t.starts_with("localhost") || t.starts_with("127.0.0.1")) return fmt::format("http://{}", t);
  // The query and fragment are split off first, so the file test sees only the path and they are
  // appended back afterwards.
  const std::size_t cut = t.find_first_of("?#");
  const std::string_view path_part = t.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : t.substr(cut);
  if (!path_part.empty()) {
    fs::path p(path_part);
    if (p.is_relative()) p = workdir / p;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
      std::string text = p.string();
      std::replace(text.begin(), text.end(), '\\', '/');
      // An absolute path here begins with "/", which makes the third slash of "file:///".
      return fmt::format("file://{}{}{}", text.starts_with('/') ? "" : "/", text, rest);
    }
  }
  // Anything else, including a path to a file that does not exist, is taken as a web address.
  return fmt::format("https://{}", t);
}

bool is_local_url(std::string_view url) {
  return url.starts_with("file:") || text::contains(url, "://localhost") || text::contains(url, "://127.0.0.1") ||
         text::contains(url, "://[::1]");
}

std::string url_slug(std::string_view url) {
  const std::size_t scheme = url.rfind("://");
  const std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  std::string mapped;
  for (unsigned char c : rest) {
    if (c >= 'A' && c <= 'Z')
      mapped += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      mapped += static_cast<char>(c);
    else
      mapped += '-';
  }
  // Each byte of a multi-byte character became one "-"; runs of "-" collapse below anyway.
  std::string out;
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < mapped.size()) {
    while (i < mapped.size() && mapped[i] == '-') ++i;
    std::size_t j = i;
    while (j < mapped.size() && mapped[j] != '-') ++j;
    // Only trailing dashes leave an empty piece, so this is the end.
    if (j == i) break;
    const std::size_t piece = j - i;
    // Only letters and digits count toward 40, not the joining dashes; a first piece longer than
    // 40 leaves the slug empty, which becomes "page".
    if (length + piece > 40) break;
    if (!out.empty()) out += '-';
    out.append(mapped, i, piece);
    length += piece;
    i = j;
  }
  return out.empty() ? "page" : out;
}

std::optional<double> parse_pixels(std::string_view text) {
  while (text.ends_with("px")) text.remove_suffix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const char c = text.front();
  // The first character must start a number, so "#main", "inf" and "nan" fail here; "-inf" passes
  // this test but fails the finiteness check.
  if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

ScreenPlan plan_screens(double page_height, double offset, std::uint32_t screens) {
  // The start is clamped so the first screen still fits the page: with page height 3H (H being
  // DESKTOP_HEIGHT) an offset of 5H becomes 2H, and a negative or NaN offset becomes 0.
  const double limit = std::max(0.0, page_height - DESKTOP_HEIGHT);
  const double start = std::clamp(std::isnan(offset) ? 0.0 : offset, 0.0, std::min(limit, 4294967295.0));
  ScreenPlan plan;
  plan.start = static_cast<std::uint32_t>(start);
  // With no screens asked for, only the start is set.
  if (screens == 0) return plan;
  // At least one screen: with page height 3.5H and start 0 this needs ceil(3.5) = 4, then capped
  // by the screens asked for and MAX_SCREENS.
  const double needed = std::max(1.0, std::ceil((page_height - plan.start) / DESKTOP_HEIGHT));
  plan.count = static_cast<std::uint32_t>(std::min({needed, static_cast<double>(screens), double{MAX_SCREENS}}));
  return plan;
}

std::expected<double, std::string> find_start(DevToolsSession& session, const std::optional<std::string>& at,
                                              const std::atomic<bool>& stop) {
  // No "at" value, or a blank one, starts at the top; a pixel value is used as is and anything
  // else is taken as a CSS selector.
  if (!at) return 0.0;
  const std::string_view t = text::trim(*at);
  if (t.empty()) return 0.0;
  if (auto px = parse_pixels(t)) return *px;
  // The selector is written as a JSON string, so it enters the script as a quoted literal.
  auto selector = json::write_compact(Value(std::string(t)));
  if (!selector) return std::unexpected(fmt::format("Nothing on the page matches `{}`.", t));
  auto value = session.evaluate(
      fmt::format("(() => {{ const e = document.querySelector({}); return e ? e.getBoundingClientRect().top + "
                  "scrollY : -1; }})()",
                  *selector),
      stop);
  if (!value) return std::unexpected(value.error());
  // The script gives -1 when nothing matches, so only a number of zero or more counts as a
  // position.
  if (value->is_number() && value->get<double>() >= 0) return value->get<double>();
  return std::unexpected(fmt::format("Nothing on the page matches `{}`.", t));
}

bool png_decodes(std::string_view png) { return decode_png(png, MODEL_IMAGE_WIDTH).has_value(); }

std::vector<Value> shot_blocks(const std::vector<Shot>& shots) {
  std::vector<Value> blocks;
  for (const Shot& s : shots) {
    blocks.push_back(ToolResult::text_block(s.label));
    // The label is always kept, but an image block is added only when the model copy decodes.
    if (png_decodes(s.model_png)) blocks.push_back(ToolResult::png_block(s.model_png));
  }
  return blocks;
}

std::expected<CaptureOutcome, std::string> capture_with_session(DevToolsSession& session, std::string_view url,
                                                                const CaptureOptions& options,
                                                                const std::atomic<bool>& stop, const Waits& waits) {
  // The desktop viewport comes first, so measuring and the desktop screenshots see the same
  // layout.
  if (auto r = session.emulate(DESKTOP_WIDTH, DESKTOP_HEIGHT, false, stop); !r) return std::unexpected(r.error());
  if (auto r = session.load_page(url, stop); !r) return std::unexpected(r.error());

  auto measured = session.evaluate(MEASURE_SCRIPT, stop);
  if (!measured) return std::unexpected(measured.error());
  const Value measurement = std::move(*measured);
  auto techniques_value = session.evaluate(TECHNIQUES_SCRIPT, stop);
  // A failed techniques script is not fatal; the report gets an empty value instead.
  const Value techniques = techniques_value ? std::move(*techniques_value) : Value();

  std::optional<MotionStrip> strip;
  // Three screenshots of the first screen, with MOTION_GAP_MS before the second and third, feed
  // the motion strip.
  if (options.motion) {
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) {
      if (i > 0)
        if (auto w = wait_ms(MOTION_GAP_MS, stop, waits); !w) return std::unexpected(w.error());
      auto frame = session.screenshot(stop);
      if (!frame) return std::unexpected(frame.error());
      frames.push_back(std::move(*frame));
    }
    strip = motion_strip(frames);
  }

  std::string title;
  if (auto t = json::text_member(measurement, "title")) title = std::string(text::trim(*t));
  double page_height = DESKTOP_HEIGHT;
  // Without a numeric "docH" the page counts as one desktop screen high.
  if (const Value* h = json::member(measurement, "docH"); h && h->is_number()) page_height = h->get<double>();

  auto folder = make_capture_folder(datadir::find_data_folder() / "captures",
                                    fmt::format("{}-{}", clock::read_now_ms(), url_slug(url)));
  if (!folder) return std::unexpected(folder.error());

  auto offset = find_start(session, options.at, stop);
  if (!offset) return std::unexpected(offset.error());
  const ScreenPlan plan = plan_screens(page_height, *offset, options.screens);

  std::vector<Shot> shots;
  for (std::uint32_t i = 0; i < plan.count; ++i) {
    // Computed in 64 bits so that start plus many screen heights cannot wrap a 32-bit value.
    const std::uint64_t y = std::uint64_t{plan.start} + std::uint64_t{DESKTOP_HEIGHT} * i;
    // The script scrolls, then ends in a promise that resolves after SCROLL_SETTLE_AFTER_MS, so
    // the shot follows the settle time.
    auto scrolled = session.evaluate(
        fmt::format("window.scrollTo(0,{});new Promise(r=>setTimeout(r,{}))", y, SCROLL_SETTLE_AFTER_MS), stop);
    if (!scrolled) return std::unexpected(scrolled.error());
    auto png = session.screenshot(stop);
    if (!png) return std::unexpected(png.error());
    shots.push_back({std::move(*png), {},
                     fmt::format("Desktop {}×{}, screen {} of {} (from y={})", DESKTOP_WIDTH, DESKTOP_HEIGHT, i + 1,
                                 plan.count, y)});
  }
  // The phone shot needs a new viewport and a fresh load; only its first screen is taken.
  if (options.phone) {
    if (auto r = session.emulate(PHONE_WIDTH, PHONE_HEIGHT, true, stop); !r) return std::unexpected(r.error());
    if (auto r = session.load_page(url, stop); !r) return std::unexpected(r.error());
    auto png = session.screenshot(stop);
    if (!png) return std::unexpected(png.error());
    shots.push_back({std::move(*png), {}, fmt::format("Phone {}×{}, first screen", PHONE_WIDTH, PHONE_HEIGHT)});
  }

  CaptureOutcome out;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // The first plan.count shots are the desktop screens and any one after them is the phone shot;
    // this holds because the motion strip is inserted only after this loop.
    const fs::path file =
        *folder / (i < plan.count ? fmt::format("desktop-{}.png", i + 1) : std::string("phone.png"));
    if (auto w = os::write_file(file, shots[i].png); !w)
      return std::unexpected(fmt::format("Couldn't save {}: {}", file.string(), w.error()));
    out.capture.shots.push_back(file);
  }
  // tokens.json, motion.png and report.txt are written with errors ignored, unlike the
  // screenshots, whose failure ends the capture.
  if (auto pretty = json::write_pretty(measurement)) (void)os::write_file(*folder / "tokens.json", *pretty);
  if (strip) {
    (void)os::write_file(*folder / "motion.png", strip->png);
    // The strip goes to the front only after the files are saved, so it never shifts the desktop
    // and phone file names.
    shots.insert(shots.begin(),
                 Shot{strip->png, {},
                      fmt::format("Motion: the first screen at 0s, 0.9s and 1.8s, side by side ({:.1f}% of pixels "
                                  "changed)",
                                  strip->changed)});
  }
  // Every shot, the motion strip included, gets a model copy.
  for (Shot& s : shots) s.model_png = model_copy(s.png);

  out.report = measurement_report(url, measurement, shots) +
               techniques_report(techniques, strip ? std::optional<float>(strip->changed) : std::nullopt);
  (void)os::write_file(*folder / "report.txt", out.report);

  out.capture.url = std::string(url);
  out.capture.title = title;
  out.capture.purpose = options.purpose;
  out.capture.palette = extract_palette(measurement);
  out.capture.fonts = font_names(measurement);
  // Read again here, so it can be later than the time in the folder name.
  out.capture.when = clock::read_now_ms();
  out.shots = std::move(shots);
  return out;
}

std::expected<CaptureOutcome, std::string> capture_page(std::string_view url, const CaptureOptions& options,
                                                        const std::atomic<bool>& stop) {
  return capture_page(url, options, stop, BROWSER_SETUP.get());
}

std::expected<CaptureOutcome, std::string> capture_page(std::string_view url, const CaptureOptions& options,
                                                        const std::atomic<bool>& stop, const BrowserSetup& setup) {
  auto browser = start_browser(stop, setup);
  if (!browser) return std::unexpected(browser.error());
  auto outcome = capture_with_session(*browser->session, url, options, stop, setup.waits);
  // The session goes first, then the browser and its profile.
  browser->session.reset();
  // The outcome, success or error, is returned only after the browser is torn down and its profile
  // removed.
  browser->process.reset();
  return outcome;
}

}  // namespace qelt::design
