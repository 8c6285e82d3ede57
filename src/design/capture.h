// The page capture: a page opened in a headless browser of our own, measured, photographed
// screen by screen at desktop size, once at phone size and three times over 1.8 s for motion,
// kept in a capture folder of its own under the data folder with a written report.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "design/browser.h"
#include "state/thread.h"

namespace qelt::design {

// Page sizes in CSS pixels; one desktop screen is DESKTOP_HEIGHT of page height.
inline constexpr std::uint32_t DESKTOP_WIDTH = 1440;
inline constexpr std::uint32_t DESKTOP_HEIGHT = 900;
inline constexpr std::uint32_t PHONE_WIDTH = 390;
inline constexpr std::uint32_t PHONE_HEIGHT = 844;
inline constexpr std::uint32_t MAX_SCREENS = 4;
// The pause between motion frames, and the settling time after each scroll.
inline constexpr std::uint64_t MOTION_GAP_MS = 900;
inline constexpr std::uint32_t SCROLL_SETTLE_AFTER_MS = 1100;

struct CaptureOptions {
  std::optional<std::string> at;  // a CSS selector or a distance in pixels; none = the top
  std::uint32_t screens = 1;      // 0 counts as 1, more than 4 as 4
  bool phone = true;
  bool motion = true;
  CapturePurpose purpose = CapturePurpose::Reference;
};

// One screenshot: the full-size PNG written to the capture folder, the copy for the model (at
// most 1024 wide; the full PNG when it could not be made) and what it shows.
struct Shot {
  std::string png;
  std::string model_png;
  std::string label;
};

struct CaptureOutcome {
  Capture capture;
  std::vector<Shot> shots;  // the motion strip, the desktop screens top down, the phone shot
  std::string report;
};

// Runs the whole capture, from starting the browser to its teardown, which also follows every
// error. The browser is started with the installed setup, or with `setup`.
std::expected<CaptureOutcome, std::string> capture_page(std::string_view url, const CaptureOptions& options,
                                                        const std::atomic<bool>& stop);
std::expected<CaptureOutcome, std::string> capture_page(std::string_view url, const CaptureOptions& options,
                                                        const std::atomic<bool>& stop, const BrowserSetup& setup);
// Everything after the browser's start, on an attached session; `waits` serve the pauses.
std::expected<CaptureOutcome, std::string> capture_with_session(DevToolsSession& session, std::string_view url,
                                                                const CaptureOptions& options,
                                                                const std::atomic<bool>& stop, const Waits& waits);

// The browser setup capture_page uses (tests add their arguments); the default finds the
// installed browser.
void install_browser_setup(BrowserSetup setup);

// The address for what the model asked for: addresses with a scheme, "about:" and "data:"
// unchanged; "localhost…" and "127.0.0.1…" over http; an existing file (relative to the
// working folder) as a file address; anything else over https.
std::string target_url(std::string_view target, const std::filesystem::path& workdir);
// True for file addresses and addresses of localhost, 127.0.0.1 and [::1] (case-sensitive).
bool is_local_url(std::string_view url);
// The address as a folder-name piece: lower-case letters, digits and single dashes, at most
// 40 characters of pieces; "page" when nothing is left.
std::string url_slug(std::string_view url);

// Makes the capture folder `name` in `parent`: the parents as needed, the folder itself
// exclusively; a name already taken gets "-2", "-3" … so two captures never share a folder.
std::expected<std::filesystem::path, std::string> make_capture_folder(const std::filesystem::path& parent,
                                                                      const std::string& name);

// A start offset written as a number of pixels ("1200", "1200px", "-2.5e2"); none otherwise.
std::optional<double> parse_pixels(std::string_view text);
// Where the desktop screens start and how many there are, for a page of `page_height`.
struct ScreenPlan {
  std::uint32_t start = 0;
  std::uint32_t count = 1;
};
ScreenPlan plan_screens(double page_height, double offset, std::uint32_t screens);
// The start offset for options.at: 0 for none or blank, a number of pixels, or the top of the
// first element the selector matches in the loaded page.
std::expected<double, std::string> find_start(DevToolsSession& session, const std::optional<std::string>& at,
                                              const std::atomic<bool>& stop);

// The copy of a shot's PNG for the model: decoded at most 1024 wide and encoded again; the PNG
// itself when either fails.
std::string model_copy(const std::string& png);
// True when the bytes are a PNG that decodes.
bool png_decodes(std::string_view png);
// The content blocks of the shots for a model: for each, a text block with its label and, when
// its model copy decodes, an image block with it. The service refuses an empty or broken image,
// and a refused image in a thread would fail every later request of that thread.
std::vector<json::Value> shot_blocks(const std::vector<Shot>& shots);

}  // namespace qelt::design
