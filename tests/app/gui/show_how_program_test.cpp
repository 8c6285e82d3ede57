// "Show QELT how" in the real program on a display with the accessibility bus: the person presses
// it, clicks the fixture program's Save button, types "hello" into its Name entry and clicks Save
// again, then opens QELT again; the new thread's turn carries the demonstration to the model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <cairo.h>

#include "agent/turn_script.h"
#include "base/json.h"
#include "computer/gui/gui_wait.h"
#include "computer/ports.h"
#include "computer/uia.h"
#include "model/account.h"
#include "os/process.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/gfx/cairo/png.h"
#include "toolkit/unit/gallery_dir.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include "app/gui/program_run.h"

namespace qelt::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using program::last_user_texts;
using program::xdotool;

using program::MESSAGES;

// Counts the keyboard polls each X client makes (the server's record of QueryKeymap requests).
// The recorder asks for the keymap once on every tick, so its client's count is its tick count:
// the test waits for ticks instead of guessing how long the recorder takes under load.
class KeymapPolls {
 public:
  explicit KeymapPolls(const std::string& display)
      : control_(XOpenDisplay(display.c_str())), data_(XOpenDisplay(display.c_str())) {
    int major = 0, minor = 0;
    if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = range->core_requests.last = X_QueryKeymap;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!context_) return;
    thread_ = std::thread([this] { XRecordEnableContext(data_, context_, &KeymapPolls::seen, reinterpret_cast<XPointer>(this)); });
  }
  ~KeymapPolls() {
    if (thread_.joinable()) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      thread_.join();
    }
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }
  bool works() const { return thread_.joinable(); }
  // The polls of the busiest poller: the recorder's ticks once it runs.
  std::uint64_t ticks() {
    std::lock_guard guard(lock_);
    std::uint64_t most = 0;
    for (const auto& [client, n] : counts_) most = std::max(most, n);
    return most;
  }
  // Waits until the recorder has run `n` more ticks.
  bool wait_ticks(std::uint64_t n) {
    const std::uint64_t from = ticks();
    return program::eventually([&] { return ticks() >= from + n; }, 60s);
  }

 private:
  static void seen(XPointer self, XRecordInterceptData* d) {
    auto* me = reinterpret_cast<KeymapPolls*>(self);
    if (d->category == XRecordFromClient) {
      std::lock_guard guard(me->lock_);
      ++me->counts_[d->id_base];
    }
    XRecordFreeData(d);
  }
  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<XID, std::uint64_t> counts_;
};

std::optional<computer::WindowInfo> window_of(std::string_view title, int pid = 0) {
  for (const auto& w : computer::ports().windows->windows())
    if (!w.tool && (pid ? w.pid == pid : w.info.title == title)) return w.info;
  return std::nullopt;
}

// The first element whose name begins with `name` in the window's tree, read afresh.
std::optional<uia::Tree::Node> find(const computer::WindowInfo& window, std::string_view name) {
  auto tree = uia::access_port()->tree(window);
  if (!tree) return std::nullopt;
  for (const auto& n : tree->nodes)
    if (n.facts.name.starts_with(name) && n.element) return n;
  return std::nullopt;
}

void save_png(const computer::WindowInfo& w, const fs::path& path) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w.width) * w.height * 4);
  ASSERT_TRUE(computer::platform_screen()->read({w.x, w.y, w.width, w.height}, pixels));
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xff;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, w.width, w.height, w.width * 4);
  EXPECT_TRUE(ui::gfx::write_png(s, path));
  cairo_surface_destroy(s);
}

class ShowHowProgram : public test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    static const bool bus = display->accessibility_bus_up();
    ASSERT_TRUE(bus) << "the accessibility bus did not start";
  }
};

TEST_F(ShowHowProgram, ATaskDoneOnceReachesTheModelAsADemonstration) {
  test::FakeService svc;
  svc.enqueue(MESSAGES, test::text_reply("I learned it: saving a name."));
  const fs::path data = test::make_temp_dir("data");
  test::set_env("QELT_DATA_DIR", data.string());
  test::unset_env("ANTHROPIC_API_KEY");
  account::reset_cache_for_tests();
  ASSERT_TRUE(account::save_account({svc.base_url(), "Pat", "pat@example.test", "tok"}));
  KeymapPolls polls(display->name());
  ASSERT_TRUE(polls.works()) << "the display records no requests";

  // The fixture program's form.
  const fs::path log = test::make_temp_dir("form") / "log.txt";
  auto form = os::Child::spawn({.argv = {"/usr/bin/python3", QELT_SOURCE_DIR "/tests/support/display/fixture_app.py",
                                         "--title", "Form", "--log", log.string(), "--form"},
                                .null_output = true});
  ASSERT_TRUE(form) << form.error();
  const std::unique_ptr<os::Child, void (*)(os::Child*)> form_child(form->release(), [](os::Child* c) {
    c->kill_tree();
    delete c;
  });
  const auto logged = [&](std::string_view line) {
    for (const auto& l : test::read_lines(log))
      if (l == line) return true;
    return false;
  };
  ASSERT_TRUE(program::eventually([&] { return logged("ready") && window_of("Form"); }));

  auto env = program::display_env(*display);
  env.emplace_back("QELT_DATA_DIR", data.string());
  program::Screen screen;
  ASSERT_TRUE(screen.d);
  auto run = program::start(env);
  ASSERT_TRUE(run);
  const int pid = run->child->pid();
  std::optional<computer::WindowInfo> qelt;
  ASSERT_TRUE(program::eventually([&] { return screen.windows_of(pid).size() == 1 && (qelt = window_of("", pid)); }));

  // "Show QELT how": the window steps aside and the recorder starts polling.
  std::optional<uia::Tree::Node> show;
  ASSERT_TRUE(program::eventually([&] { return (show = find(*qelt, "Show QELT how")).has_value(); }));
  ASSERT_TRUE(uia::access_port()->perform(show->element, uia::Action::Invoke));
  ASSERT_TRUE(program::eventually([&] { return screen.windows_of(pid).empty(); }));
  ASSERT_TRUE(program::eventually([&] { return polls.ticks() >= 4; })) << "the recorder never polled";

  // The person's task in the form, each press held until the recorder has seen it.
  auto form_window = window_of("Form");
  ASSERT_TRUE(form_window);
  ASSERT_TRUE(xdotool(*display, {"windowactivate", "--sync", std::to_string(form_window->handle)}));
  ASSERT_TRUE(polls.wait_ticks(2));
  auto save = find(*form_window, "Save");
  auto name = find(*form_window, "Name");
  ASSERT_TRUE(save && name);
  const auto click = [&](const uia::Bounds& r) {
    EXPECT_TRUE(xdotool(*display, {"mousemove", "--sync", std::to_string((r.left + r.right) / 2),
                                   std::to_string((r.top + r.bottom) / 2), "mousedown", "1"}));
    // A tick that began after the press has read the buttons and asked what lies under them.
    EXPECT_TRUE(polls.wait_ticks(3));
    EXPECT_TRUE(xdotool(*display, {"mouseup", "1"}));
  };
  click(save->facts.rect);
  ASSERT_TRUE(program::eventually([&] { return logged("clicked Save"); }));
  click(name->facts.rect);
  // Three focus checks later the recorder watches the entry from what it holds now (nothing).
  ASSERT_TRUE(polls.wait_ticks(12));
  ASSERT_TRUE(xdotool(*display, {"type", "--delay", "40", "hello"}));
  ASSERT_TRUE(program::eventually([&] { return logged("text Name hello"); }));
  ASSERT_TRUE(polls.wait_ticks(2));
  click(save->facts.rect);
  // The focus has left the entry: what it holds is recorded at a focus check.
  ASSERT_TRUE(polls.wait_ticks(12));

  // QELT opened again: a second start shows the running copy's window, which hands the recording
  // off as soon as it is in front.
  auto second = program::start(env);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code(), 0);
  ASSERT_TRUE(svc.wait_for_requests(1, 60s));
  ASSERT_TRUE(program::eventually([&] { return !svc.requests_to(MESSAGES).empty(); }));
  const auto texts = last_user_texts(svc.requests_to(MESSAGES)[0]);
  ASSERT_FALSE(texts.empty());
  const std::string& sent = texts[0];
  EXPECT_TRUE(sent.starts_with("I just showed you how to do something: I did it once while you watched.")) << sent;
  const std::string save_step = "s  clicked " + uia::describe_element(save->element) + "\n";
  const std::string typed_step = "s  typed into " + uia::describe_element(name->element) + ": \"hello\"\n";
  EXPECT_NE(sent.find(save_step), std::string::npos) << sent;
  EXPECT_NE(sent.find(typed_step), std::string::npos) << sent;
  EXPECT_LT(sent.find(save_step), sent.find(typed_step)) << sent;
  EXPECT_NE(sent.find("s  switched to the window \"Form\" ("), std::string::npos) << sent;
  EXPECT_EQ(sent.find("switched to the window \"QELT\""), std::string::npos) << sent;

  // The thread file holds the shown text with the same list.
  std::string saved;
  ASSERT_TRUE(program::eventually([&] {
    if (!fs::exists(data / "threads")) return false;
    for (const auto& e : fs::directory_iterator(data / "threads")) {
      saved = test::read_text(e.path());
      if (saved.find("I learned it") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_NE(saved.find("I showed you how I do this. "), std::string::npos) << saved;
  EXPECT_NE(saved.find(" steps:\\n\\n```\\n"), std::string::npos) << saved;

  // A picture of the window after the hand-off, once its frames show the turn ended (no Stop).
  ASSERT_TRUE(program::eventually([&] {
    return (qelt = window_of("", pid)).has_value() && find(*qelt, "Show QELT how") && !find(*qelt, "Stop");
  }));
  const fs::path png = test::gallery_dir("show-how") / "show-how-after.png";
  save_png(*qelt, png);
  std::printf("picture: %s\n", png.c_str());
}

}  // namespace
}  // namespace qelt::app
