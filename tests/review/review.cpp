// The review harness: renders the App in each review fixture to a PNG a person can look at, with
// a text file of the frame's texts and accessible elements beside it.
//
//   qelt-review OUTDIR [FIXTURE...]     (no fixture named: every fixture, and "none" without one;
//                                        "rail": none, with the rail overlay of a narrow window open)
//
// It makes its own data folder (threads with every item kind, memory, a change index with saved
// copies, page captures with shots, a saved account) under a fresh temporary folder, builds the
// App in review mode in this process on a window without a display at QELT_REVIEW_SIZE (1320 x 860
// by default), and steps frames on a fixed clock until none is asked for or 2 s have passed.
// With --data DIR it writes the data folder there (kept afterwards) instead.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "os/env.h"
#include "os/files.h"
#include "os/unique_folder.h"
#include "os/folders.h"
#include "state/memory.h"
#include "state/thread.h"
#include "toolkit/gfx/cairo/cairo_gfx.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/ui/frame.h"
#include "toolkit/ui/ui.h"
#include "toolkit/ui/window_state.h"
#include "tools/code/changes.h"

namespace fs = std::filesystem;
using namespace qelt;

namespace {

constexpr std::uint64_t NOW = 1796000000000;  // 2026-12-01, fixed so the pictures do not move

// ---- the data folder ----

fs::path write_shot(const fs::path& path, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 400);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 40, 40, 560, 60);
  cairo_fill(cr);
  cairo_destroy(cr);
  (void)ui::gfx::write_png(s, path);
  cairo_surface_destroy(s);
  return path;
}

Thread make_thread(const std::string& id, std::string title, std::uint64_t updated) {
  Thread t;
  t.id = id;
  t.title = std::move(title);
  t.created = updated - 60000;
  t.updated = updated;
  t.workdir = os::profile_folder().value_or("/");
  t.today = "2026-12-01";
  return t;
}

void make_data(const fs::path& data) {
  fs::create_directories(data / "threads");
  const fs::path work = data / "work";
  fs::create_directories(work);

  Thread main = make_thread("1796000000000", "Tidy the release notes and check the build", NOW);
  main.messages.push_back(*json::parse(R"({"role":"user","content":"Tidy the release notes"})"));
  main.items = {
      item::User{"Tidy the release notes in docs/RELEASE.md and check that the build still passes."},
      item::Thinking{"The notes are in docs/RELEASE.md; read them first, then run the build."},
      item::Tool{"toolu_1", "read_file", "docs/RELEASE.md", ToolStatus::Done, "84 lines", "# Release 0.1.0\n...", R"({"path":"docs/RELEASE.md"})"},
      item::Text{"The notes repeat two entries and mix tenses. I'll merge the duplicates and put every line in the past tense."},
      item::Tool{"toolu_2", "edit_file", "docs/RELEASE.md", ToolStatus::Done, "2 edits", "", R"({"path":"docs/RELEASE.md"})"},
      item::Tool{"toolu_3", "run_shell", "cmake --build build", ToolStatus::Failed, "exit 1", "error: missing header", R"({"command":"cmake --build build"})"},
      item::Notice{"The build failed; the notes are tidied.", true},
      item::Text{"Done: the notes are tidy. The build fails on a missing header that the notes do not touch."},
      item::User{"Run the tests too."},
      item::Thinking{"The test target is `check`."},
      item::Tool{"toolu_4", "run_shell", "ctest --test-dir build", ToolStatus::Done, "12 passed", "100% tests passed", R"({"command":"ctest --test-dir build"})"},
      item::Text{"All **12** tests pass:\n\n```\nctest --test-dir build\n```"},
  };
  main.usage = Usage{12000, 2400, 8000, 1000, 0, 0.01, 14000, 0.12};
  const fs::path shots = data / "captures";
  fs::create_directories(shots);
  main.captures = {
      Capture{"https://example.test/", "Example home", CapturePurpose::Reference, NOW - 30000,
              {write_shot(shots / "home-desktop.png", 0.12, 0.2, 0.35), write_shot(shots / "home-phone.png", 0.3, 0.15, 0.1)},
              {"#1e3359", "#ffffff"}, {"Inter"}},
      Capture{"http://localhost:3000/", "Local build", CapturePurpose::Check, NOW - 20000,
              {write_shot(shots / "local.png", 0.1, 0.3, 0.2)}, {"#1a4d33"}, {"Geist Mono"}}};
  main.save();

  Thread older = make_thread("1795900000000", "Older thread about the installer", NOW - 100000000);
  older.items = {item::User{"What does the installer write?"}, item::Text{"A program folder, shortcuts and an uninstall entry."}};
  older.save();

  // Memory.
  Memory memory;
  memory.facts = {Fact{"m1a2b", "Prefers short answers with the commands to run.", NOW - 500000},
                  Fact{"m3c4d", "Works on the QELT repository in ~/code/qelt.", NOW - 400000}};
  memory.skills = {Skill{"tidy-notes", "When release notes need tidying", "1. Read\n2. Merge duplicates\n3. Past tense", 3, NOW - 300000}};
  (void)os::write_file(data / "memory.json", memory.write(), 0600);

  // The change index with its saved copies.
  const fs::path notes = work / "RELEASE.md";
  (void)os::write_file(notes, "# Release 0.1.0\n\n- Added the window\n- Fixed the build\n");
  const fs::path created = work / "NEW.md";
  (void)os::write_file(created, "new file\n");
  const fs::path dir = code::changes_dir(main.id);
  fs::create_directories(dir);
  (void)os::write_file(dir / "RELEASE.md.orig", "# Release 0.1.0\n\n- Adds the window\n- Adds the window\n- Fix the build\n");
  code::write_change_index(main.id, {Change{notes.string(), (dir / "RELEASE.md.orig").string(), NOW - 50000, NOW - 40000, 2},
                                     Change{created.string(), std::nullopt, NOW - 30000, NOW - 30000, 1}});

  // A key, so the workspace (not the sign-in screen) shows; and a saved account.
  (void)os::write_file(data / ".env", "ANTHROPIC_API_KEY=sk-review\n", 0600);
  (void)account::save_account({"https://qelt.app", "Pat Review", "pat@example.test", "review-token"});
}

// ---- the window and the frames ----

class FixedClock final : public ui::platform::Clock {
 public:
  double now() const override { return t; }
  double t = 100.0;
};

// A window without a display: the scene in an image, the repaint timer and the accessible
// elements kept for the harness.
class ReviewWindow final : public ui::platform::Window {
 public:
  explicit ReviewWindow(std::array<std::uint32_t, 2> size) : size_(size) {}
  float dpi() const override { return 96; }
  std::array<std::uint32_t, 2> client_size() const override { return size_; }
  bool is_foreground() const override { return true; }
  bool is_zoomed() const override { return false; }
  bool is_minimized() const override { return false; }
  std::expected<std::unique_ptr<ui::gfx::Gfx>, std::string> create_gfx(std::uint32_t w, std::uint32_t h,
                                                                       float dpi) override {
    auto made = ui::gfx::CairoGfx::create(std::make_unique<ui::gfx::ImageTarget>(), w, h, dpi);
    if (!made) return std::unexpected(made.error());
    return std::unique_ptr<ui::gfx::Gfx>(std::move(*made));
  }
  void set_repaint_timer(std::uint32_t ms) override { timer = ms; }
  void set_cursor(ui::Cursor) override {}
  void apply_window_command(const ui::ShellRequest&) override {}
  void wake() override {}
  void publish_a11y(const ui::platform::A11yFrame& f) override {
    a11y.clear();
    for (const ui::A11yNode& n : f.nodes) {
      auto r = f.rects.find(n.id);
      a11y.push_back({n, r == f.rects.end() ? ui::gfx::Rect{} : r->second});
    }
  }
  std::optional<std::uint32_t> timer;
  std::vector<std::pair<ui::A11yNode, ui::gfx::Rect>> a11y;

 private:
  std::array<std::uint32_t, 2> size_;
};

// Hands the frame to the App and keeps the frame's texts.
class Recorder final : public ui::AppHandler {
 public:
  explicit Recorder(std::unique_ptr<app::App> app) : app_(std::move(app)) {}
  void frame(ui::Ui& ui) override {
    app_->frame(ui);
    texts.clear();
    for (const ui::Node& n : ui.nodes)
      if (n.text) texts.push_back(n.text->text);
  }
  bool close_requested() override { return true; }
  std::vector<std::string> texts;

 private:
  std::unique_ptr<app::App> app_;
};

const char* role_name(ui::A11yRole r) {
  static const char* names[] = {"button", "list item", "edit", "check box", "menu item", "tab", "link", "text", "group"};
  const auto i = static_cast<std::size_t>(r);
  return i < std::size(names) ? names[i] : "?";
}

bool render(const std::string& fixture, const fs::path& out, app::SizeDips size) {
  // "rail" is the harness's own: no fixture, the rail overlay open (draw it below 860 DIPs).
  if (fixture == "none" || fixture == "rail") ::setenv("QELT_REVIEW_VIEW", "", 1);
  else ::setenv("QELT_REVIEW_VIEW", fixture.c_str(), 1);
  account::set_link_state(account::LinkIdle{});
  account::reset_cache_for_tests();

  const app::Placement p = app::place_window(size, 96, {}, 0, true);
  FixedClock clock;
  ui::WindowState state(clock, false);
  ReviewWindow window({static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height)});
  state.window = &window;
  state.min_size = {app::MIN_SIZE.width, app::MIN_SIZE.height};
  auto made = app::App::create(app::MainWindow{});
  made->rail_overlay = fixture == "rail";
  auto recorder = std::make_unique<Recorder>(std::move(made));
  Recorder& rec = *recorder;
  state.app = std::move(recorder);

  // Frames on the fixed clock until none is asked for, 2 s at most.
  const double start = clock.t;
  double drawn = 0;
  state.needs_frame = true;
  for (;;) {
    window.timer.reset();
    ui::run_frame(state);
    drawn = clock.t - start;
    if (state.needs_frame) clock.t += 1.0 / 60;
    else if (window.timer) clock.t += std::max(*window.timer, 16u) / 1000.0;
    else break;
    if (clock.t - start > 2.0) break;
    state.needs_frame = true;
  }

  auto* g = dynamic_cast<ui::gfx::CairoGfx*>(state.gfx.get());
  if (!g) {
    std::fprintf(stderr, "%s: no picture was drawn\n", fixture.c_str());
    return false;
  }
  if (auto w = ui::gfx::write_png(g->scene(), out / (fixture + ".png")); !w) {
    std::fprintf(stderr, "%s: %s\n", fixture.c_str(), w.error().c_str());
    return false;
  }
  std::ofstream txt(out / (fixture + ".txt"));
  txt << "fixture " << fixture << ", " << p.width << " x " << p.height << " px, "
      << static_cast<int>(std::lround(drawn * 1000)) << " ms of frames\n\ntexts:\n";
  for (const std::string& t : rec.texts) txt << "  " << t << "\n";
  txt << "\naccessible elements:\n";
  for (const auto& [n, r] : window.a11y)
    txt << "  " << role_name(n.role) << " \"" << n.name << "\"" << (n.value ? " = \"" + *n.value + "\"" : "") << " at "
        << r.x << ", " << r.y << ", " << r.w << " x " << r.h << "\n";
  std::printf("%s\n", (out / (fixture + ".png")).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> data_arg;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--data") {
      data_arg = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      break;
    }
  if (args.empty()) {
    std::fprintf(stderr, "usage: qelt-review [--data DIR] OUTDIR [FIXTURE...]\n");
    return 2;
  }
  const fs::path out = fs::absolute(args[0]);
  fs::create_directories(out);
  std::vector<std::string> fixtures(args.begin() + 1, args.end());
  if (fixtures.empty()) {
    fixtures.push_back("none");
    for (std::string_view f : app::FIXTURES) fixtures.emplace_back(f);
  }

  // A private profile: nothing of the person's is read or written.
  auto root = os::make_unique_folder(os::temp_folder(), "qelt-review-");
  if (!root) {
    std::fprintf(stderr, "qelt-review: %s\n", root.error().c_str());
    return 1;
  }
  for (const char* v : {"DISPLAY", "ANTHROPIC_API_KEY", "LOCALAPPDATA", "APPDATA", "USERPROFILE", "QELT_REVIEW_THREAD",
                        "QELT_ACCOUNT_URL"})
    ::unsetenv(v);
  ::setenv("HOME", (*root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (*root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (*root / "share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (*root / "run").c_str(), 1);
  const fs::path data = data_arg ? fs::absolute(*data_arg) : *root / "data";
  ::setenv("QELT_DATA_DIR", data.c_str(), 1);
  for (const char* d : {"home", "config", "share", "run"}) fs::create_directories(*root / d);
  make_data(data);

  ui::gfx::set_clear_color(ui::gfx::Color{9 / 255.f, 9 / 255.f, 11 / 255.f, 1});
  const app::SizeDips size = app::parse_review_size(os::get_env("QELT_REVIEW_SIZE"));
  bool ok = true;
  for (const std::string& f : fixtures) ok = render(f, out, size) && ok;

  std::error_code ec;
  fs::remove_all(*root, ec);
  return ok ? 0 : 1;
}
