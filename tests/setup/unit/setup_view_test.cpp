// The setup window without a display: its frames on every page and mode, the titles and labels,
// the progress meter, keys and pages with a real install into the test's folders, the widgets'
// looks on their paint commands, and the five pages rendered to PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "os/env.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "setup/ops.h"
#include "setup/setup_app.h"
#include "setup/view.h"
#include "support/sandbox.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/gfx/recording.h"
#include "toolkit/ui/frame.h"
#include "toolkit/ui/ui.h"

#include <cairo.h>

namespace qelt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::A11yRole;
namespace palette = view::palette;

// Time source for the harness: now() returns only the field t, which starts at 100 and is moved on
// by 1/60 after each Harness::frame, so springs and fades advance by the same step on every run,
// however slowly the test runs.
class FixedClock final : public ui::platform::Clock {
 public:
  double now() const override { return t; }
  double t = 100.0;
};

// A window without a display, drawing into a recording context or, for pictures, a Cairo image.
class TestWindow final : public ui::platform::Window {
 public:
  // picture picks the drawing context: false records paint commands only, true draws real pixels
  // into a Cairo image for the picture test.
  explicit TestWindow(bool picture) : picture_(picture) {}
  // Fixed 96 dpi, a 700×470 client area and a foreground, normal-sized window, so the layout,
  // rects and node ids are the same on every machine.
  float dpi() const override { return 96; }
  std::array<std::uint32_t, 2> client_size() const override { return {700, 470}; }
  bool is_foreground() const override { return true; }
  bool is_zoomed() const override { return false; }
  bool is_minimized() const override { return false; }
  // Both branches hand back an owned Gfx of the requested size. The recording branch ignores the
  // result of resize. The Cairo branch passes any creation error up unchanged, so a failing image
  // target shows as the frame's error and not as a crash.
  std::expected<std::unique_ptr<ui::gfx::Gfx>, std::string> create_gfx(std::uint32_t w, std::uint32_t h,
                                                                       float dpi) override {
    if (!picture_) {
      auto g = std::make_unique<ui::gfx::RecordingGfx>();
      (void)g->resize(w, h, dpi);
      return std::unique_ptr<ui::gfx::Gfx>(std::move(g));
    }
    auto made = ui::gfx::CairoGfx::create(std::make_unique<ui::gfx::ImageTarget>(), w, h, dpi);
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<ui::gfx::Gfx>(std::move(*made));
  }
  // The timer, shell commands and wake do nothing because the tests call frames themselves and
  // never wait for the window to ask.
  void set_repaint_timer(std::uint32_t) override {}
  // Kept so a test can read the cursor the last frame set, as the disabled-button test does.
  void set_cursor(ui::Cursor c) override { cursor = c; }
  void apply_window_command(const ui::ShellRequest&) override {}
  void wake() override {}
  ui::Cursor cursor = ui::Cursor::Arrow;

 private:
  bool picture_;
};

// What the last frame built.
struct Shown {
  // A copy of the last frame's tree, overwritten by each frame. A test that holds a Shown by value
  // (`first`, `on`) keeps that frame; one that holds a reference sees later frames.
  std::vector<ui::Node> nodes;
  std::vector<ui::A11yNode> a11y;
  // Close requests in the last frame only; Body resets it to zero before counting.
  int closes = 0;

  // Texts in node order, with untexted and empty nodes skipped, so the expected lists below also
  // fix the order in which the page builds its parts.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& n : nodes)
      if (n.text && !n.text->text.empty()) out.push_back(n.text->text);
    return out;
  }
  // Every node id in build order; equal lists from two frames show the tree kept its ids.
  std::vector<ui::Id> ids() const {
    std::vector<ui::Id> out;
    for (const auto& n : nodes) out.push_back(n.id);
    return out;
  }
  // First node with that id, or nullptr when the frame built none.
  const ui::Node* node(ui::Id id) const {
    for (const auto& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  // First accessibility element whose name matches exactly, or nullptr.
  const ui::A11yNode* element(std::string_view name) const {
    for (const auto& e : a11y)
      if (e.name == name) return &e;
    return nullptr;
  }
  // The element of that name; a failure and a stand-in with impossible states when there is none.
  const ui::A11yNode& at(std::string_view name) const {
    // A function-local static, so the reference returned after ADD_FAILURE stays valid and the
    // caller's field checks run without crashing; 255 is neither 0 nor 1 for `enabled`.
    static const ui::A11yNode missing{.name = "(missing)", .enabled = 255, .toggle = 255};
    if (const auto* e = element(name)) return *e;
    ADD_FAILURE() << "no element " << name;
    return missing;
  }
  // Exact match against the whole text of a node, not a substring.
  bool has_text(std::string_view t) const {
    for (const auto& s : texts())
      if (s == t) return true;
    return false;
  }
};

// The app handler the frame loop calls: it runs the test's build function on the Ui, then copies
// out nodes, accessibility elements and the count of Close requests.
class Body final : public ui::AppHandler {
 public:
  std::function<void(ui::Ui&)> build;
  Shown shown;
  void frame(ui::Ui& ui) override {
    build(ui);
    shown.nodes = ui.nodes;
    shown.a11y = ui.a11y;
    // Reset before counting, so `closes` reflects only the requests of this frame.
    shown.closes = 0;
    for (const auto& r : ui.requests)
      if (std::holds_alternative<ui::request::Close>(r)) ++shown.closes;
  }
  // Always true, so any refusal to close comes from Setup's own close_requested, which the Running
  // test checks directly.
  bool close_requested() override { return true; }
};

// Frames of one view on a fixed clock, 60 a second.
struct Harness {
  // The Body is made here, its raw pointer is kept, and ownership passes to state.app; the pointer
  // stays valid as long as the state owns it. The minimum size is 600×440, below the test window's
  // 700×470.
  explicit Harness(std::function<void(ui::Ui&)> build, bool picture = false) : window(picture) {
    auto b = std::make_unique<Body>();
    b->build = std::move(build);
    // Taken before the move below, after which `b` is empty.
    body = b.get();
    state.app = std::move(b);
    state.window = &window;
    state.min_size = {600, 440};
  }
  // needs_frame is forced so run_frame always builds. The requests are cleared so a Close from
  // this frame is not counted again in the next. The clock moves on after the frame, so each frame
  // sees a time 1/60 s later than the one before.
  const Shown& frame() {
    state.needs_frame = true;
    ui::run_frame(state);
    state.requests.clear();
    clock.t += 1.0 / 60;
    return body->shown;
  }
  // Frames until none is asked for (at most `seconds` of frames).
  const Shown& settle(double seconds = 2) {
    frame();
    // One frame always runs, then more while the state still asks for one; with the default 2 s
    // that is about 120 frames more at most, after which the test goes on even if something still
    // moves.
    for (double t = 0; state.needs_frame && t < seconds; t += 1.0 / 60) frame();
    return body->shown;
  }
  // From the rects of the last frame; at() throws if that id was not laid out. A rect at x 10,
  // width 100 gives a centre x of 60.
  std::array<float, 2> centre(ui::Id id) {
    const auto r = state.rects.at(id);
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  // Press and release at the same point are queued and both handled by one frame, which is what
  // the widgets count as a click.
  const Shown& click(ui::Id id) {
    const auto c = centre(id);
    state.push_event(ui::event::PointerDown{c});
    state.push_event(ui::event::PointerUp{c});
    return frame();
  }
  // Queues one key event of that kind and runs the frame that handles it.
  const Shown& key(ui::KeyKind k) {
    state.push_event(ui::event::Key{{k, 0}, {}});
    return frame();
  }
  // Sets the pointer position and marks it inside without an event, so the hover shows on the
  // frames that follow.
  void hover(std::array<float, 2> at) {
    state.live_pointer = at;
    state.inside = true;
  }
  FixedClock clock;
  // Built with a reference to `clock`, so `clock` must stay declared above it: members are made in
  // declaration order.
  ui::WindowState state{clock, false};
  TestWindow window;
  Body* body = nullptr;
};

// The ids the view derives from its fixed structure.
struct ViewIds {
  // Found by position, not by name. This assumes node 1 is the view's root with header, divider,
  // body, divider and footer as its five children, and the body's second child as the right
  // column; a change to that layout changes these ids.
  ui::Id header, body, right, footer;
  explicit ViewIds(const Shown& s) {
    // root (0) → view root (1) → header, divider, body, divider, footer
    const auto& view_root = s.nodes[1];
    header = s.nodes[view_root.children[0]].id;
    const auto& b = s.nodes[view_root.children[2]];
    body = b.id;
    right = s.nodes[b.children[1]].id;
    footer = s.nodes[view_root.children[4]].id;
  }
  // Child ids come from the parent's id and a key, so these equal the ids the view gives its
  // buttons and toggles.
  ui::Id close() const { return ui::child_id(header, "close"); }
  ui::Id primary() const { return ui::child_id(footer, "primary"); }
  ui::Id to_remove() const { return ui::child_id(footer, "to-remove"); }
  ui::Id to_install() const { return ui::child_id(footer, "to-install"); }
  // Keys used here are "desktop", "startup" and "settings".
  ui::Id toggle(std::string_view key) const { return ui::child_id(right, key); }
};

// Default value: not installed, no version.
ops::InstalledVersion not_installed() { return {}; }
// Installed, with the version text if one was read.
ops::InstalledVersion installed(std::optional<std::string> v) { return {true, std::move(v)}; }

// Desktop shortcut off and start at sign-in on, so the tests know how every toggle starts.
SetupStart start_with(ops::InstalledVersion v, bool uninstall = false) {
  SetupStart s;
  s.installed = std::move(v);
  s.uninstall = uninstall;
  s.desktop_shortcut = false;
  s.start_with_windows = true;
  return s;
}

// A Setup in a harness.
struct SetupHarness : Harness {
  // The lambda reads `setup` only when a frame runs. The base Harness is built before the member
  // `setup`, but no frame runs until the constructor has finished.
  explicit SetupHarness(SetupStart start, bool picture = false)
      : Harness([this](ui::Ui& u) { setup->frame(u); }, picture), setup(std::make_unique<Setup>(std::move(start))) {}
  std::unique_ptr<Setup> setup;
  // Frames until the page is no longer Running (a real job), at most 60 s.
  bool finish_job() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (setup->page == SetupPage::Running && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(10ms);
    }
    return setup->page != SetupPage::Running;
  }
};

// A worker start that keeps the job to run it when the test says.
struct HeldWorker {
  // Stores the job and reports success: the page goes to Running while nothing runs, and the test
  // writes progress by hand.
  std::function<void()> work;
  WorkerStart starter() {
    return [this](std::function<void()> w) -> std::expected<void, std::string> {
      work = std::move(w);
      return {};
    };
  }
};

// The solid paint of a fill or, failing that, of a stroke; std::get throws if the command is
// neither or its paint is not a solid colour.
const ui::gfx::Solid& solid_of(const ui::PaintCmd& c) {
  if (const auto* f = std::get_if<ui::cmd::FillRect>(&c)) return std::get<ui::gfx::Solid>(f->paint);
  return std::get<ui::gfx::Solid>(std::get<ui::cmd::StrokeRect>(c).paint);
}

// ---- titles and labels ----

TEST(SetupTexts, TitlesAndPrimaryLabelsByInstalledVersion) {
  // One installed version and the title and Choose-page label expected for it.
  struct Case {
    ops::InstalledVersion v;
    std::string title, label;
  };
  const std::vector<Case> cases{
      {not_installed(), "Setup \u00b7 0.1.0", "Install"},
      {installed(std::nullopt), "Setup \u00b7 0.1.0", "Install"},
      {installed("0.1.0"), "Installed \u00b7 0.1.0", "Reinstall"},
      {installed("0.1.0 "), "Update \u00b7 0.1.0  \u2192 0.1.0", "Reinstall"},
      {installed("00.1.0"), "Update \u00b7 00.1.0 \u2192 0.1.0", "Reinstall"},
      {installed("+0.1.0"), "Update \u00b7 +0.1.0 \u2192 0.1.0", "Reinstall"},
      {installed("0.2"), "Update \u00b7 0.2 \u2192 0.1.0", "Go back to 0.1.0"},
      {installed("0.1"), "Update \u00b7 0.1 \u2192 0.1.0", "Update to 0.1.0"},
      {installed("abc"), "Update \u00b7 abc \u2192 0.1.0", "Update to 0.1.0"},
      {installed("99999999999999999999.5"), "Update \u00b7 99999999999999999999.5 \u2192 0.1.0", "Go back to 0.1.0"},
      {installed("99999999999999999999.0.0"), "Update \u00b7 99999999999999999999.0.0 \u2192 0.1.0", "Update to 0.1.0"},
      {installed("0.1.0.0"), "Update \u00b7 0.1.0.0 \u2192 0.1.0", "Go back to 0.1.0"},
  };
  // Each version is checked in both modes; in removal mode title and label are Remove whatever the
  // version is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.version.value_or("(none)"));
    EXPECT_EQ(header_title(c.v, false), c.title);
    EXPECT_EQ(primary_label(SetupPage::Choose, false, c.v), c.label);
    EXPECT_EQ(header_title(c.v, true), "Remove");
    EXPECT_EQ(primary_label(SetupPage::Choose, true, c.v), "Remove");
  }
  // Past Choose the label depends only on page and mode, so an empty version is passed.
  EXPECT_EQ(primary_label(SetupPage::Running, false, {}), "Installing\u2026");
  EXPECT_EQ(primary_label(SetupPage::Running, true, {}), "Removing\u2026");
  EXPECT_EQ(primary_label(SetupPage::Finished, false, {}), "Open QELT");
  EXPECT_EQ(primary_label(SetupPage::Finished, true, {}), "Close");
  EXPECT_EQ(primary_label(SetupPage::Failed, false, {}), "Try again");
  EXPECT_EQ(primary_label(SetupPage::Failed, true, {}), "Try again");
  // Spaces and a plus sign are expected to be ignored, an empty part to count as 0, and parts to
  // compare as numbers (10 above 9). A trailing .0 ranks the longer version higher, and "-1"
  // equals "0".
  EXPECT_EQ(compare_versions(" 1 . +2", "1.2"), 0);
  EXPECT_EQ(compare_versions("1..2", "1.0.2"), 0);
  EXPECT_LT(compare_versions("1.2", "1.2.0"), 0);
  EXPECT_GT(compare_versions("1.10", "1.9"), 0);
  EXPECT_EQ(compare_versions("-1", "0"), 0);
}

TEST(SetupTexts, PlatformTextsOfTheWindow) {
  // The Windows wording is one fixed table; what platform_texts() gives on this machine is
  // expected to be the app-menu wording, so these checks assume a build for another platform.
  const auto& w = os::WINDOWS_TEXTS;
  EXPECT_EQ(w.setup_ready, "Ready. You'll find it in Start.");
  EXPECT_EQ(w.setup_startup, "Start it with Windows");
  EXPECT_EQ(w.setup_adds, "An entry in Start");
  EXPECT_EQ(w.setup_removes, "The app, its Start entry, its startup entry and its line in Settings \xE2\x80\xBA Apps");
  const auto& here = os::platform_texts();
  EXPECT_EQ(here.setup_ready, "Ready. You'll find it in the app menu.");
  EXPECT_EQ(here.setup_startup, "Start it when I sign in");
  EXPECT_EQ(here.setup_adds, "An entry in the app menu");
  EXPECT_EQ(here.setup_removes, "The app, its menu entry, its startup entry and its install record");
}

// ---- pages ----

TEST(SetupView, ChooseInstallShowsTheOptionsInOrderWithStableIds) {
  // Same version as the build, so the page reads Installed and offers Reinstall.
  SetupHarness h(start_with(installed("0.1.0")));
  // Kept by value so the next frame cannot overwrite it before the id comparison.
  const Shown first = h.settle();
  const auto& texts = os::platform_texts();
  // Header title and its Close button, then the version, name and tagline, the Goes to, Runs and
  // Adds rows, then the footer's Remove link, the Enter hint and the primary label.
  const std::vector<std::string> expected{"Installed \u00b7 0.1.0",
                                          "Close",
                                          "version 0.1.0",
                                          "QELT",
                                          "Works on your computer with you, and on its own when you ask.",
                                          "Goes to",
                                          ops::display_path(ops::install_dir()),
                                          "Just for you, so it doesn't need admin rights.",
                                          "Runs",
                                          "In the tray when you close it",
                                          "So its wakeups, webhooks, notifications and email keep working. Quit from "
                                          "the tray icon.",
                                          std::string(texts.setup_startup),
                                          "Adds",
                                          std::string(texts.setup_adds),
                                          "A shortcut on the desktop too",
                                          "Remove\u2026",
                                          "Enter",
                                          "Reinstall"};
  EXPECT_EQ(first.texts(), expected);
  const Shown second = h.frame();
  // Same ids on a second frame: the view does not rebuild parts under new ids.
  EXPECT_EQ(first.ids(), second.ids());

  struct El {
    std::string name;
    A11yRole role;
    std::uint8_t toggle, enabled;
  };
  std::vector<El> els;
  for (const auto& e : second.a11y) els.push_back({e.name, e.role, e.toggle, e.enabled});
  // Five elements: Close, the two toggles, Remove… and the primary button, with startup on and
  // desktop off as start_with set them.
  ASSERT_EQ(els.size(), 5u);
  EXPECT_EQ(els[0].name, "Close");
  EXPECT_EQ(els[0].role, A11yRole::Button);
  EXPECT_EQ(els[1].name, texts.setup_startup);
  EXPECT_EQ(els[1].role, A11yRole::CheckBox);
  EXPECT_EQ(els[1].toggle, ui::kToggleOn);
  EXPECT_EQ(els[2].name, "A shortcut on the desktop too");
  EXPECT_EQ(els[2].toggle, ui::kToggleOff);
  EXPECT_EQ(els[3].name, "Remove\u2026");
  EXPECT_EQ(els[4].name, "Reinstall");
  for (const auto& e : els) EXPECT_EQ(e.enabled, 1) << e.name;
}

TEST(SetupView, ChooseUninstallWhenStartedForRemovalHasNoBack) {
  // Started for removal: no Back, since there is no install page to return to.
  SetupHarness h(start_with(installed("0.1.0"), true));
  const Shown& s = h.settle();
  const auto& texts = os::platform_texts();
  const std::vector<std::string> expected{"Remove",
                                          "Close",
                                          "version 0.1.0",
                                          "QELT",
                                          "Your files stay where they are. Only the app goes.",
                                          "Removes",
                                          std::string(texts.setup_removes),
                                          "Keeps",
                                          "Your threads, memory and settings",
                                          "Remove those too",
                                          "Enter",
                                          "Remove"};
  EXPECT_EQ(s.texts(), expected);
  // Three elements: Close, the settings toggle (off) and Remove.
  ASSERT_EQ(s.a11y.size(), 3u);
  EXPECT_EQ(s.a11y[1].role, A11yRole::CheckBox);
  EXPECT_EQ(s.a11y[1].toggle, ui::kToggleOff);
  EXPECT_FALSE(s.element("Back"));
  // The remove button is drawn in the danger style.
  const ViewIds ids(s);
  // The first paint command is a fill with the danger colour's red at alpha 0.14, and exactly one
  // command is drawn over the button's content.
  const ui::Node* primary = s.node(ids.primary());
  ASSERT_TRUE(primary);
  ASSERT_FALSE(primary->paint.empty());
  const auto* f = std::get_if<ui::cmd::FillRect>(&primary->paint[0]);
  ASSERT_TRUE(f);
  const auto& solid = std::get<ui::gfx::Solid>(f->paint);
  EXPECT_FLOAT_EQ(solid.r, palette::DANGER[0]);
  EXPECT_NEAR(solid.a, 0.14f, 1e-4);
  ASSERT_EQ(primary->paint_over.size(), 1u);
}

TEST(SetupView, NotInstalledOffersNoRemoveAndInstalledWithoutVersionDoes) {
  // Nothing installed: no Remove… link and the label is Install. Installed with an unknown version
  // still offers removal, under the Setup title.
  SetupHarness fresh(start_with(not_installed()));
  EXPECT_FALSE(fresh.settle().element("Remove\u2026"));
  EXPECT_TRUE(fresh.body->shown.element("Install"));
  SetupHarness bare(start_with(installed(std::nullopt)));
  EXPECT_TRUE(bare.settle().element("Remove\u2026"));
  EXPECT_TRUE(bare.body->shown.has_text("Setup \u00b7 0.1.0"));
}

TEST(SetupView, RemoveSwitchesModeAndBackReturnsWithTheOptionsAsTheyWere) {
  // Clicks on toggles change the Setup fields at once, on the frame that handles them.
  SetupHarness h(start_with(installed("0.1.0")));
  ViewIds ids(h.settle());
  h.click(ids.toggle("desktop"));
  EXPECT_TRUE(h.setup->desktop_shortcut);
  h.click(ids.toggle("startup"));
  EXPECT_FALSE(h.setup->start_with_windows);
  h.frame();
  // The link switches to removal mode; the settings toggle exists only on that page.
  h.click(ids.to_remove());
  EXPECT_TRUE(h.setup->uninstall);
  const Shown& removal = h.settle();
  EXPECT_TRUE(removal.has_text("Remove those too"));
  ASSERT_TRUE(removal.element("Back"));
  h.click(ids.toggle("settings"));
  EXPECT_TRUE(h.setup->remove_settings);
  h.frame();
  // Back to install mode: the desktop and startup choices made before the switch are still set, as
  // the toggles show.
  h.click(ids.to_install());
  EXPECT_FALSE(h.setup->uninstall);
  const Shown& back = h.settle();
  EXPECT_EQ(back.at("A shortcut on the desktop too").toggle, ui::kToggleOn);
  EXPECT_EQ(back.at(os::platform_texts().setup_startup).toggle, ui::kToggleOff);
}

TEST(SetupView, RunningRefusesEveryCloseUntilTheJobEnds) {
  // The held worker keeps the job from running, so the page stays Running until the test writes a
  // result.
  SetupHarness h(start_with(not_installed()));
  HeldWorker held;
  h.setup->start_worker = held.starter();
  h.settle();
  h.key(ui::KeyKind::Enter);  // taken after the frame's tree was built: the next frame shows the job
  // The page changes in the frame that handled Enter.
  ASSERT_EQ(h.setup->page, SetupPage::Running);
  const Shown& running = h.frame();
  ASSERT_TRUE(held.work);
  // While running: the working line, no Enter hint, and Close and the primary button disabled
  // (enabled 0).
  EXPECT_TRUE(running.has_text("Setting it up\u2026"));
  EXPECT_FALSE(running.has_text("Enter"));
  EXPECT_EQ(running.at("Close").enabled, 0);
  EXPECT_EQ(running.at("Installing\u2026").enabled, 0);

  // Escape, a click on Close and another Enter each change nothing while the job runs.
  EXPECT_EQ(h.key(ui::KeyKind::Escape).closes, 0);
  EXPECT_FALSE(h.setup->close_requested());
  const ViewIds ids(running);
  EXPECT_EQ(h.click(ids.close()).closes, 0);
  h.key(ui::KeyKind::Enter);
  EXPECT_EQ(h.setup->page, SetupPage::Running);

  // The job ends with an error: the page fails and may be closed again.
  {
    // Written under the progress mutex, as a worker thread would, since the view reads this record
    // on each frame.
    std::lock_guard lock(h.setup->progress->mutex);
    h.setup->progress->steps.push_back({"Putting the app in place", "", StepStatus::Failed});
    h.setup->progress->result = std::unexpected(std::string("Couldn't write the app: disk full"));
  }
  // The next frame reads the error result, moves to Failed and shows its text with Try again.
  const Shown& failed = h.frame();
  EXPECT_EQ(h.setup->page, SetupPage::Failed);
  EXPECT_TRUE(failed.has_text("Couldn't write the app: disk full"));
  EXPECT_TRUE(failed.has_text("Try again"));
  EXPECT_TRUE(h.setup->close_requested());
  // On Failed, Escape gives exactly one Close request.
  EXPECT_EQ(h.key(ui::KeyKind::Escape).closes, 1);
}

TEST(SetupView, AWorkerThatCannotStartGivesTheFailedPage) {
  SetupHarness h(start_with(not_installed()));
  // A start that fails: the page goes straight from Choose to Failed in the Enter frame, with the
  // start error as its text and Close enabled.
  h.setup->start_worker = [](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Couldn't start the work: Resource temporarily unavailable"));
  };
  h.settle();
  h.key(ui::KeyKind::Enter);
  EXPECT_EQ(h.setup->page, SetupPage::Failed);
  const Shown& s = h.frame();
  EXPECT_TRUE(s.has_text("Couldn't start the work: Resource temporarily unavailable"));
  EXPECT_TRUE(s.element("Try again"));
  EXPECT_EQ(s.at("Close").enabled, 1);
}

// ---- progress ----

TEST(SetupProgress, FractionStaysBelowTheTopUntilFinishedAndTheMeterFollowsTheSpring) {
  // Worked values: Choose gives 0 and Finished gives 1 whatever the counts. Running with 2 of 4
  // gives 0.5, 4 of 4 gives 0.8, 40 of 4 stops at 0.94. Failed with 3 of 4 gives 0.75.
  EXPECT_EQ(progress_fraction(SetupPage::Choose, 3, 4), 0);
  EXPECT_EQ(progress_fraction(SetupPage::Finished, 0, 4), 1);
  EXPECT_FLOAT_EQ(progress_fraction(SetupPage::Running, 2, 4), 0.5f);
  EXPECT_FLOAT_EQ(progress_fraction(SetupPage::Running, 4, 4), 0.8f);
  EXPECT_FLOAT_EQ(progress_fraction(SetupPage::Running, 40, 4), 0.94f);
  EXPECT_FLOAT_EQ(progress_fraction(SetupPage::Failed, 3, 4), 0.75f);
  // Expected counts for these flag and version inputs: 4 for the base case and 6 for the other
  // two.
  EXPECT_EQ(expected_steps(false, false, false, {}), 4u);
  EXPECT_EQ(expected_steps(false, false, true, installed(std::nullopt)), 6u);
  EXPECT_EQ(expected_steps(true, true, true, {}), 6u);

  SetupHarness h(start_with(not_installed()));
  HeldWorker held;
  h.setup->start_worker = held.starter();
  h.settle();
  h.key(ui::KeyKind::Enter);
  {
    // Two steps Done and one Running, so 2 of 4 are done: fraction 0.5, fill height 0.5 × 51 + 1 =
    // 26.5.
    std::lock_guard lock(h.setup->progress->mutex);
    h.setup->progress->steps = {{"Closing QELT", "", StepStatus::Done}, {"Putting the app in place", "", StepStatus::Done},
                                {"Adding", "", StepStatus::Running}};
  }
  // The meter's fill: the node 52 wide in the meter, its height grow × 51 + 1.
  auto fill_height = [&](const Shown& s) {
    for (const auto& n : s.nodes)
      if (n.style.width == ui::SizeMode::fixed(52) && n.paint.size() == 1 &&
          solid_of(n.paint[0]).r == palette::ACCENT[0])
        return n.style.height.value;
    return 0.0f;
  };
  const ViewIds ids(h.frame());
  const Shown& moving = h.frame();
  // The "grow" spring under the body's id moves the meter; mid-motion the height is grow × 51 + 1,
  // never below 1.
  const float grow = h.state.springs.at(ui::child_id(ids.body, "grow")).value;
  EXPECT_NEAR(fill_height(moving), std::max(grow * 51 + 1, 1.0f), 0.5f);
  // 120 frames are 2 s on the fixed clock, enough for the spring to settle at 26.5.
  for (int i = 0; i < 120; ++i) h.frame();
  EXPECT_NEAR(fill_height(h.body->shown), 0.5f * 51 + 1, 0.05f);  // 2 of 4 done
  // Many steps never push the meter past 0.94 before Finished.
  {
    std::lock_guard lock(h.setup->progress->mutex);
    // 22 done steps against 4 expected, held at 0.94: a height of 0.94 × 51 + 1 = 48.94.
    for (int i = 0; i < 20; ++i) h.setup->progress->steps.push_back({"More", "", StepStatus::Done});
  }
  for (int i = 0; i < 120; ++i) h.frame();
  EXPECT_NEAR(fill_height(h.body->shown), 0.94f * 51 + 1, 0.05f);
  // Failed keeps the reached height.
  {
    std::lock_guard lock(h.setup->progress->mutex);
    // An error result moves the page to Failed on the next frame.
    h.setup->progress->result = std::unexpected(std::string("no"));
  }
  for (int i = 0; i < 60; ++i) h.frame();
  EXPECT_EQ(h.setup->page, SetupPage::Failed);
  EXPECT_NEAR(fill_height(h.body->shown), 0.94f * 51 + 1, 0.05f);
}

// ---- a real job ----

// The stand-in agent: notes its working folder and its argument count.
constexpr std::string_view STAND_IN = "#!/bin/sh\npwd > \"$HOME/agent-mark\"\necho \"$#\" >> \"$HOME/agent-mark\"\n";

TEST(SetupJob, EnterInstallsIntoTheTestFoldersAndEnterAgainStartsTheAgent) {
  // value() throws if HOME is unset; the agent writes its mark there.
  const fs::path home = os::get_env("HOME").value();
  // Reads the start state from this machine, with the script as the agent to install: nothing
  // installed yet, start at sign-in on, desktop off.
  SetupStart start = read_setup_start(false, STAND_IN);
  EXPECT_FALSE(start.installed.installed);
  EXPECT_TRUE(start.start_with_windows);
  EXPECT_FALSE(start.desktop_shortcut);
  SetupHarness h(std::move(start));
  h.settle();
  h.key(ui::KeyKind::Enter);
  // A real install on the worker thread; the error text is printed if the page ends as Failed.
  ASSERT_TRUE(h.finish_job());
  ASSERT_EQ(h.setup->page, SetupPage::Finished) << h.setup->error;
  const Shown& done = h.settle();
  EXPECT_TRUE(done.has_text(os::platform_texts().setup_ready));
  // The title after the job reads Installed, so the installed version is read again after the
  // install.
  EXPECT_TRUE(done.has_text("Installed \u00b7 0.1.0"));  // the version is read again
  EXPECT_TRUE(done.has_text("Putting the app in place"));
  EXPECT_TRUE(done.has_text(os::platform_texts().step_startup_on));
  ASSERT_TRUE(done.element("Open QELT"));
  // The agent file is in the install folder and the startup entry is written.
  EXPECT_TRUE(os::path_exists(ops::agent_path(ops::install_dir())));
  EXPECT_TRUE(ops::startup_entry_exists());

  // Enter on Finished both asks to close and starts the agent. The script writes its working
  // folder and its argument count into HOME/agent-mark, so HOME then 0 shows it ran from HOME with
  // no arguments.
  EXPECT_EQ(h.key(ui::KeyKind::Enter).closes, 1);
  const fs::path mark = home / "agent-mark";
  // The agent starts apart from the test, so this waits up to 20 s for the file to appear.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!os::path_exists(mark) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  std::string text;
  // The file can exist before its second line is written, so it is read again, up to 100 times,
  // until it holds two newlines. For "x\n" the first newline is at 1, the search from 2 finds
  // none, and the loop goes on.
  for (int i = 0; i < 100 && text.find('\n', text.find('\n') + 1) == std::string::npos; ++i) {
    text = os::path_exists(mark) ? test::read_text(mark) : "";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(text, home.string() + "\n0\n");

  // A second start sees the install: start at sign-in from its entry, the updated title.
  SetupStart again = read_setup_start(false, STAND_IN);
  // A second read sees the install and takes start at sign-in from the entry written by the job.
  EXPECT_TRUE(again.installed.installed);
  EXPECT_TRUE(again.start_with_windows);
  // Once set_startup_entry with nullopt succeeds, the next read reports start at sign-in off.
  ASSERT_TRUE(ops::set_startup_entry(std::nullopt));
  EXPECT_FALSE(read_setup_start(false, STAND_IN).start_with_windows);
}

TEST(SetupJob, RemovalFinishesAndClosesWithoutStartingAnything) {
  // Removal with nothing installed still runs to Finished, keeps the Remove title and shows
  // Removed.; Enter then gives one Close and starts nothing.
  SetupHarness h(start_with(not_installed(), true));
  h.settle();
  h.key(ui::KeyKind::Enter);
  ASSERT_TRUE(h.finish_job());
  ASSERT_EQ(h.setup->page, SetupPage::Finished);
  const Shown& s = h.settle();
  EXPECT_TRUE(s.has_text("Removed."));
  EXPECT_TRUE(s.has_text("Remove"));  // the title stays
  EXPECT_TRUE(s.element("Close"));
  EXPECT_EQ(h.key(ui::KeyKind::Enter).closes, 1);
}

// ---- widgets ----

TEST(SetupWidgets, ADisabledPrimaryButtonIsDimTakesNoPointerAndNeverClicks) {
  // `clicked` latches: once a frame reports a click it stays true for the rest of the test.
  bool enabled = true;
  bool clicked = false;
  const ui::Id id = ui::key_id("button");
  Harness h([&](ui::Ui& u) { clicked = clicked || view::button(u, id, "Install", true, false, enabled).clicked; });
  // Enabled: hand cursor, normal hit testing, an opaque fill in the text colour, and one child
  // label in the background colour at weight 600.
  const Shown on = h.frame();
  const ui::Node* n = on.node(id);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->style.cursor, ui::Cursor::Hand);
  EXPECT_EQ(n->style.hit, ui::HitKind::Normal);
  EXPECT_FLOAT_EQ(solid_of(n->paint[0]).a, 1);
  EXPECT_FLOAT_EQ(solid_of(n->paint[0]).r, palette::TEXT[0]);
  EXPECT_EQ(n->children.size(), 1u);
  EXPECT_EQ(on.nodes[n->children[0]].text->style.color, palette::BACKGROUND);
  EXPECT_EQ(on.nodes[n->children[0]].text->style.weight, 600);

  // Pressed while enabled, released after it became disabled: no click.
  const auto c = h.centre(id);
  h.state.push_event(ui::event::PointerDown{c});
  h.frame();
  enabled = false;
  h.state.push_event(ui::event::PointerUp{c});
  const Shown& off = h.frame();
  EXPECT_FALSE(clicked);
  n = off.node(id);
  EXPECT_EQ(n->style.cursor, ui::Cursor::None);
  EXPECT_EQ(n->style.hit, ui::HitKind::None);
  EXPECT_FLOAT_EQ(solid_of(n->paint[0]).a, 0.35f);
  EXPECT_EQ(off.a11y.at(0).enabled, 0);
  // A full click on the disabled button changes nothing, and the window's cursor is not the hand.
  h.click(id);
  EXPECT_FALSE(clicked);
  EXPECT_NE(h.window.cursor, ui::Cursor::Hand);
}

TEST(SetupWidgets, ADisabledSecondaryButtonLooksIdleAndNeverClicks) {
  // Secondary style and disabled from the start.
  bool clicked = false;
  const ui::Id id = ui::key_id("close");
  Harness h([&](ui::Ui& u) { clicked = clicked || view::button(u, id, "Close", false, false, false).clicked; });
  h.frame();
  // Half a second of hover (30 frames) before the click, so any hover fade would have shown.
  h.hover(h.centre(id));
  for (int i = 0; i < 30; ++i) h.frame();
  const Shown& s = h.click(id);
  EXPECT_FALSE(clicked);
  const ui::Node* n = s.node(id);
  // Label in the dim colour at weight 500, with 12 as the first padding value.
  EXPECT_FLOAT_EQ(solid_of(n->paint[0]).a, 0);  // the hover fill stays off
  EXPECT_EQ(s.nodes[n->children[0]].text->style.color, palette::DIM);
  EXPECT_EQ(s.nodes[n->children[0]].text->style.weight, 500);
  EXPECT_EQ(n->style.padding[0], 12);
}

TEST(SetupWidgets, TheCheckMarkGrowsToEightAndIsAbsentBelowHalf) {
  // Driven by `ticked`, which the test flips between frames.
  bool ticked = false;
  const ui::Id id = ui::key_id("toggle");
  Harness h([&](ui::Ui& u) { view::toggle(u, id, ticked, "A shortcut on the desktop too"); });
  // The mark is the first child of the row's box; none means no mark was built. When present it
  // must be square and in the accent colour.
  auto mark_side = [&](const Shown& s) -> std::optional<float> {
    const ui::Node* row = s.node(id);
    const ui::Node& box = s.nodes[row->children[0]];
    if (box.children.empty()) return std::nullopt;
    const ui::Node& m = s.nodes[box.children[0]];
    EXPECT_EQ(m.style.width, m.style.height);
    EXPECT_EQ(solid_of(m.paint[0]).r, palette::ACCENT[0]);
    return m.style.width.value;
  };
  EXPECT_FALSE(mark_side(h.frame()));
  ticked = true;
  float last = 0;
  bool saw_small = false;
  for (int i = 0; i < 60; ++i) {
    const Shown& s = h.frame();
    // The "on" spring under the toggle's id drives the mark. It is drawn once 8 × check passes
    // 0.5, so from check above 0.0625, with a side of 8 × check that never shrinks while ticked.
    // saw_small shows it grows over several frames rather than jumping to 8.
    const float check = h.state.springs.at(ui::child_id(id, "on")).value;
    const auto side = mark_side(s);
    if (8 * check > 0.5f) {
      ASSERT_TRUE(side);
      EXPECT_NEAR(*side, 8 * check, 1e-4);
      EXPECT_GE(*side, last - 1e-3);
      if (*side < 7.5f) saw_small = true;
      last = *side;
    } else {
      EXPECT_FALSE(side);
    }
  }
  EXPECT_TRUE(saw_small);
  EXPECT_NEAR(last, 8, 0.01);
  // After 60 frames unticked the mark is gone again.
  ticked = false;
  for (int i = 0; i < 60; ++i) h.frame();
  EXPECT_FALSE(mark_side(h.body->shown));
}

TEST(SetupWidgets, AHoveredToggleHasAStrongerBorderAndABrighterLabel) {
  // Idle: hand cursor, box border in the text colour at alpha 0.15, label in the dim colour.
  const ui::Id id = ui::key_id("toggle");
  Harness h([&](ui::Ui& u) { view::toggle(u, id, false, "Remove those too"); });
  const Shown idle = h.frame();
  const ui::Node* row = idle.node(id);
  EXPECT_EQ(row->style.cursor, ui::Cursor::Hand);
  const auto idle_border = solid_of(idle.nodes[row->children[0]].paint[0]);
  EXPECT_NEAR(idle_border.a, 0.15f, 1e-4);
  EXPECT_NEAR(idle_border.r, palette::TEXT[0], 1e-4);
  EXPECT_EQ(idle.nodes[row->children[1]].text->style.color, palette::DIM);
  // After a second of hover, the border reaches alpha 0.575 with its red halfway between the text
  // and dim colours, and the label's red reaches the text colour.
  h.hover(h.centre(id));
  for (int i = 0; i < 60; ++i) h.frame();
  const Shown& lit = h.body->shown;
  row = lit.node(id);
  const auto border = solid_of(lit.nodes[row->children[0]].paint[0]);
  EXPECT_NEAR(border.a, 0.575f, 1e-3);
  EXPECT_NEAR(border.r, (palette::TEXT[0] + palette::DIM[0]) / 2, 1e-3);
  const auto label = lit.nodes[row->children[1]].text->style.color;
  EXPECT_NEAR(label[0], palette::TEXT[0], 1e-3);
}

TEST(SetupWidgets, ThePaletteWhereTheViewPutsIt) {
  // The palette values checked as numbers, each channel out of 255.
  EXPECT_EQ(palette::BACKGROUND, (ui::gfx::Color{9 / 255.f, 9 / 255.f, 11 / 255.f, 1}));
  EXPECT_EQ(palette::HAIRLINE, (ui::gfx::Color{243 / 255.f, 241 / 255.f, 236 / 255.f, 0.08f}));
  SetupHarness h(start_with(not_installed()));
  const Shown& s = h.settle();
  const ui::Node& root = s.nodes[1];
  // The view's root is filled in the background colour. Its hairline is stroked 1 wide at a 0.5
  // inset, so the line covers the outermost pixel row, which the picture test reads.
  EXPECT_EQ(solid_of(root.paint[0]).r, palette::BACKGROUND[0]);
  const auto& border = std::get<ui::cmd::StrokeRect>(root.paint_over[0]);
  EXPECT_EQ(border.inset, 0.5f);
  EXPECT_EQ(border.width, 1);
  EXPECT_FLOAT_EQ(std::get<ui::gfx::Solid>(border.paint).a, 0.08f);
  // The tile in the panel colour, the meter's fill in the accent colour at 0.55 on Choose.
  bool panel = false, accent = false;
  // Searches every fill on the Choose page: the panel colour matched on red and blue, and the
  // accent's red at alpha 0.55 for the resting meter.
  for (const auto& n : s.nodes)
    for (const auto& p : n.paint)
      if (const auto* f = std::get_if<ui::cmd::FillRect>(&p)) {
        const auto& c = std::get<ui::gfx::Solid>(f->paint);
        if (c.r == palette::PANEL[0] && c.b == palette::PANEL[2]) panel = true;
        if (c.r == palette::ACCENT[0] && std::abs(c.a - 0.55f) < 1e-4) accent = true;
      }
  EXPECT_TRUE(panel);
  EXPECT_TRUE(accent);
  // The status line in the dim colour, the product name in the text colour at 30.
  for (const auto& n : s.nodes) {
    if (!n.text) continue;
    if (n.text->text == "QELT") {
      EXPECT_EQ(n.text->style.color, palette::TEXT);
      EXPECT_EQ(n.text->style.size, 30);
    }
    if (n.text->text.starts_with("Works on")) {
      EXPECT_EQ(n.text->style.color, palette::DIM);
    }
  }
}

// ---- pictures ----

// The five pages drawn with the real text system. With QELT_SETUP_SHOTS set the pictures go to
// that folder for a person to look at; otherwise to the test's own folder.
TEST(SetupPictures, TheFivePagesDrawTheirColours) {
  // The QELT_SETUP_SHOTS folder when it is set and not empty, otherwise a new temporary folder.
  const fs::path out = os::get_env_nonempty("QELT_SETUP_SHOTS").value_or(test::make_temp_dir("shots").string());
  auto shoot = [&](SetupHarness& h, const std::string& name) {
    // 1.5 s of frames, so fades and springs have come to rest before the picture is taken.
    h.settle(1.5);
    // The harness was made with picture true, so its gfx is a CairoGfx; ASSERT stops the lambda if
    // not.
    auto* g = dynamic_cast<ui::gfx::CairoGfx*>(h.state.gfx.get());
    ASSERT_TRUE(g);
    cairo_surface_t* surface = g->scene();
    // Drawing is flushed to the surface before its pixels are read or written out.
    cairo_surface_flush(surface);
    ASSERT_TRUE(ui::gfx::write_png(surface, out / (name + ".png")));
    // The window's fill inside, its hairline border at the edge.
    const auto* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Cairo's 32-bit pixels are stored in native byte order, so on a little-endian machine the
    // bytes run blue, green, red, and p[2] is red.
    auto at = [&](int x, int y) {
      const auto* p = px + y * stride + x * 4;
      return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // Inside at (10, 60) the pixel is the background 9, 9, 11. At the edge the hairline (243 at
    // alpha 0.08) blends over it: 9 + 0.08 × (243 − 9) ≈ 27.7, between 9 and 40.
    EXPECT_EQ(at(10, 60), (std::array<int, 3>{9, 9, 11})) << name;
    const auto edge = at(0, 200);
    EXPECT_GT(edge[0], 9) << name;
    EXPECT_LT(edge[0], 40) << name;
  };
  {
    // Installed 0.1, older than the build: the install page with an Update title.
    SetupHarness h(start_with(installed("0.1"), false), true);
    shoot(h, "choose-install");
  }
  {
    SetupHarness h(start_with(installed("0.1.0"), true), true);
    shoot(h, "choose-uninstall");
  }
  // Sets page and steps straight on the Setup, with the steps under the progress lock, so a page
  // can be drawn without running a job.
  auto with_steps = [](qelt::setup::Setup& s, SetupPage page, std::vector<Step> steps) {
    s.page = page;
    std::lock_guard lock(s.progress->mutex);
    s.progress->steps = std::move(steps);
  };
  {
    // Enter with the held worker starts a job that does not run; 40 frames let the meter move
    // toward its value.
    SetupHarness h(start_with(installed("0.1"), false), true);
    HeldWorker held;
    h.setup->start_worker = held.starter();
    h.frame();
    h.key(ui::KeyKind::Enter);
    with_steps(*h.setup, SetupPage::Running,
               {{"Closing QELT", "", StepStatus::Done}, {"Putting the app in place", "", StepStatus::Running}});
    for (int i = 0; i < 40; ++i) h.frame();
    shoot(h, "running");
  }
  {
    // Finished set directly, with six steps, one of them Partly with a detail.
    SetupHarness h(start_with(installed("0.1.0"), false), true);
    h.frame();
    with_steps(*h.setup, SetupPage::Finished,
               {{"Closing QELT", "", StepStatus::Done},
                {"Putting the app in place", "12.3 MB \u00b7 ~/.local/share/Programs/QELT", StepStatus::Done},
                {std::string(os::platform_texts().step_menu), "", StepStatus::Done},
                {"Adding a desktop shortcut", "no desktop folder", StepStatus::Partly},
                {std::string(os::platform_texts().step_listing), "", StepStatus::Done},
                {std::string(os::platform_texts().step_startup_on), "", StepStatus::Done}});
    shoot(h, "finished");
  }
  {
    // Failed set directly, with the error text the page shows.
    SetupHarness h(start_with(not_installed(), false), true);
    h.frame();
    with_steps(*h.setup, SetupPage::Failed,
               {{"Closing QELT", "", StepStatus::Done}, {"Putting the app in place", "", StepStatus::Failed}});
    h.setup->error = "Couldn't write ~/.local/share/Programs/QELT/qelt: No space left on device";
    shoot(h, "failed");
  }
}

}  // namespace
}  // namespace qelt::setup
