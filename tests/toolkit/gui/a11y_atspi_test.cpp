// The window's elements as another process sees them on the accessibility bus: names, roles,
// ids, extents, the click action, the value as text, focus events, elements that leave, spoken
// notices, and no registration at all with NO_AT_BRIDGE set.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "os/process.h"
#include "support/sandbox.h"
#include "x11_window_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace qelt;
using namespace qelt::ui;
using namespace qelt::ui::testing;
using nlohmann::json;

// Every probe call passes the path to this script and this process's pid first.
const std::string kProbe = std::string(QELT_SOURCE_DIR) + "/tests/toolkit/gui/atspi_probe.py";

// The process display with its accessibility bus up. Windows of earlier cases may have put the
// bridge on that bus already: it stays on the bus it first registered with.
class A11yBus : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // The static makes the bus check run once per process; later cases reuse that first answer and
    // still assert it.
    static const bool bus = display->accessibility_bus_up();
    ASSERT_TRUE(bus) << "the accessibility bus did not start";
  }
};

// Gives the probe's standard output on success and output plus error text on a nonzero exit. If
// the launch fails it gives "error: " and the reason, so an EXPECT_EQ on the result shows what
// went wrong.
std::string probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", kProbe, std::to_string(::getpid())};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = os::run_captured({argv, test::sandbox_root(), {}}, 60s);
  if (!r) return "error: " + r.error();
  if (r->exit_code != 0) return r->out + r->err;
  return r->out;
}

// Output that is not JSON fails the case and yields an empty object, so later lookups such as
// child_named find nothing instead of throwing.
json dump() {
  const std::string out = probe({"dump"});
  try {
    return json::parse(out);
  } catch (const std::exception&) {
    ADD_FAILURE() << "probe said: " << out;
    return json::object();
  }
}

// Looks only at the direct children of the first frame; a tree without frames gives nullptr.
const json* child_named(const json& tree, std::string_view name) {
  if (!tree.contains("frames") || tree["frames"].empty()) return nullptr;
  for (const json& c : tree["frames"][0]["children"])
    if (c["name"] == name) return &c;
  return nullptr;
}

bool has(const json& list, std::string_view v) {
  for (const json& s : list)
    if (s == v) return true;
  return false;
}

// An absolutely placed, hit-testable node with an explicit id.
void place(Ui& ui, Id id, float x, float y, float w, float h) {
  NodeStyle s;
  s.id = id;
  s.width = SizeMode{SizeKind::Fixed, w};
  s.height = SizeMode{SizeKind::Fixed, h};
  s.position = Position::absolute(0, 0, 0, 0, x, y);
  s.hit = HitKind::Normal;
  ui.add_node(s);
}

// Elements built without a toggle get kNotToggle; the Button and Caption checks expect no
// checkable state for those.
A11yNode element(Id id, std::string name, A11yRole role, std::uint8_t toggle = kNotToggle) {
  A11yNode n;
  n.id = id;
  n.name = std::move(name);
  n.role = role;
  n.toggle = toggle;
  return n;
}

TEST_F(A11yBus, AnotherProcessReadsTheTreeAndClicksAButton) {
  Driver drv;
  // At 144 dpi the extents read from outside are the node boxes scaled by 1.5 and offset by the
  // window corner: the button at 10,20 sized 100x40, in a window at 300,200, reads back as 315,230
  // sized 150x60.
  RootDpi dpi(drv, "144");
  std::atomic<int> clicks{0};
  LiveWindow w(window_options(700, 400, true, 300, 200, "Fixture – ✓"), [&](Ui& ui) {
    constexpr Id kButton = 0x1F3A;
    place(ui, kButton, 10, 20, 100, 40);
    // The click count is read on every frame and goes into the button's name, so it reads "Go 0"
    // before the probe clicks and "Go 1" after.
    if (ui.window->response(kButton).clicked) ++clicks;
    ui.a11y.push_back(element(kButton, "Go " + std::to_string(clicks.load()), A11yRole::Button));
    place(ui, 0x2B, 10, 80, 200, 30);
    A11yNode field = element(0x2B, "Search", A11yRole::Edit);
    field.value = "héllo ✓";
    ui.a11y.push_back(field);
    place(ui, 0x3C, 10, 120, 20, 20);
    ui.a11y.push_back(element(0x3C, "Remember", A11yRole::CheckBox, kToggleOn));
    place(ui, 0x3D, 40, 120, 100, 20);
    ui.a11y.push_back(element(0x3D, "Caption", A11yRole::Text));
    // Five elements are pushed but the frame is expected to have four children; this one has no
    // placed node.
    ui.a11y.push_back(element(0x3E, "Never painted", A11yRole::Button));
  });
  ASSERT_TRUE(taken_in(w, drv, 300, 200));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));

  json tree = dump();
  EXPECT_EQ(tree.value("toolkit", ""), "QELT-UI");
  EXPECT_EQ(tree.value("role", ""), "application");
  ASSERT_EQ(tree["frames"].size(), 1u) << tree.dump();
  const json& frame = tree["frames"][0];
  EXPECT_EQ(frame["name"], "Fixture – ✓");
  EXPECT_EQ(frame["role"], "frame");
  EXPECT_EQ(frame["extents"], json::array({300, 200, 700, 400}));
  ASSERT_EQ(frame["children"].size(), 4u) << frame.dump();

  const json* button = child_named(tree, "Go 0");
  ASSERT_NE(button, nullptr) << tree.dump();
  EXPECT_EQ((*button)["role"], "push button");
  // The exported id is "qelt-" followed by kButton in lowercase hex.
  EXPECT_EQ((*button)["id"], "qelt-1f3a");
  EXPECT_EQ((*button)["extents"], json::array({315, 230, 150, 60}));
  EXPECT_EQ((*button)["actions"], json::array({"click"}));
  for (const char* s : {"enabled", "sensitive", "focusable", "visible", "showing"})
    EXPECT_TRUE(has((*button)["states"], s)) << s;
  EXPECT_FALSE(has((*button)["states"], "checkable"));

  const json* field = child_named(tree, "Search");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ((*field)["role"], "entry");
  EXPECT_EQ((*field)["text"], "héllo ✓");
  EXPECT_EQ((*field)["actions"], json::array());

  const json* check = child_named(tree, "Remember");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ((*check)["role"], "check box");
  EXPECT_TRUE(has((*check)["states"], "checkable"));
  EXPECT_TRUE(has((*check)["states"], "checked"));
  EXPECT_EQ((*check)["actions"], json::array({"click"}));

  const json* label = child_named(tree, "Caption");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ((*label)["role"], "label");
  EXPECT_FALSE(has((*label)["states"], "focusable"));
  EXPECT_FALSE(has((*label)["states"], "checkable"));

  // The click lands in the view, which renames the button; read back from outside.
  EXPECT_EQ(probe({"click", "Go 0"}), "ok\n");
  // The click reaches the view on the window's thread, hence the wait. One more frame then renames
  // the button before the dump.
  ASSERT_TRUE(eventually([&] { return clicks.load() == 1; }));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  EXPECT_NE(child_named(dump(), "Go 1"), nullptr);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts whole lines only, so "remove" matches a line that is exactly "remove" and nothing longer.
int count_lines(const std::string& text, std::string_view line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) ++n;
  return n;
}

TEST_F(A11yBus, ListenersHearFocusChangesLeavingElementsAndNotices) {
  Driver drv;
  std::mutex lock;
  // focus and show_beta are shared between the test thread and the window's view, so both are read
  // and written under lock.
  Id focus = 0;
  bool show_beta = true;
  LiveWindow w(window_options(400, 300, true, 50, 50, "Listening"), [&](Ui& ui) {
    std::lock_guard g(lock);
    place(ui, 0xA1, 10, 10, 200, 30);
    A11yNode alpha = element(0xA1, "Alpha", A11yRole::Edit);
    alpha.focused = focus == 0xA1;
    ui.a11y.push_back(alpha);
    if (show_beta) {
      place(ui, 0xB2, 10, 50, 100, 30);
      A11yNode beta = element(0xB2, "Beta", A11yRole::Button);
      beta.focused = focus == 0xB2;
      ui.a11y.push_back(beta);
    }
  });
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ASSERT_NE(child_named(dump(), "Beta"), nullptr);

  const auto log = test::make_temp_dir("atspi") / "atspi-events.log";
  auto listener = os::Child::spawn(
      {{"/usr/bin/python3", kProbe, std::to_string(::getpid()), "listen", log.string(), "120"}, test::sandbox_root(),
       {}, true});
  ASSERT_TRUE(listener.has_value()) << listener.error();
  // The listener writes "ready" at the start of its log once it is running.
  ASSERT_TRUE(eventually([&] { return read_file(log).starts_with("ready"); }));
  // The bridge learns of the new listener from the registry a moment later: speak until heard.
  int tries = 0;
  // The warm notice is pushed on the first call and every 20th call after, until the listener logs
  // it. This gives a bridge that has not yet learned of the listener repeated chances to be heard.
  ASSERT_TRUE(eventually([&] {
    if (count_lines(read_file(log), "add notification warm") > 0) return true;
    if (tries++ % 20 == 0) w.run_in_frame([](Ui& ui) { ui.announcements.push_back("warm"); });
    return false;
  })) << read_file(log);

  auto set_focus = [&](Id id) {
    {
      std::lock_guard g(lock);
      focus = id;
    }
    ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  };
  set_focus(0xA1);
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(log), "focus Alpha 1") == 1; })) << read_file(log);
  // Three frames keep the same focus; the later check for exactly one "focus Alpha 1" shows these
  // frames added no focus event.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.run_in_frame([](Ui&) {}));  // frames with the same focus
  set_focus(0xB2);
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(log), "focus Beta 1") == 1; })) << read_file(log);
  // A spoken notice, then the focused element leaves.
  ASSERT_TRUE(w.run_in_frame([](Ui& ui) { ui.announcements.push_back("Saved the file"); }));
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(log), "add notification Saved the file") == 1; }))
      << read_file(log);
  // The current count of remove lines is the baseline, so remove lines logged earlier cannot end
  // the wait below.
  const int removes = count_lines(read_file(log), "remove");
  {
    std::lock_guard g(lock);
    show_beta = false;
  }
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ASSERT_TRUE(eventually([&] { return count_lines(read_file(log), "remove") > removes; })) << read_file(log);
  json tree = dump();
  EXPECT_EQ(child_named(tree, "Beta"), nullptr) << tree.dump();
  EXPECT_NE(child_named(tree, "Alpha"), nullptr);

  const std::string events = read_file(log);
  // Checked again at the end so that a duplicate focus event logged after the waits still fails
  // the case.
  EXPECT_EQ(count_lines(events, "focus Alpha 1"), 1) << events;
  EXPECT_EQ(count_lines(events, "focus Beta 1"), 1) << events;
  (*listener)->kill_tree();
}

TEST_F(A11yBus, NothingRegistersWithTheBridgeTurnedOff) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  LiveWindow w(window_options(300, 200, false, 0, 0, "Hidden"), [](Ui& ui) {
    place(ui, 7, 0, 0, 50, 50);
    ui.a11y.push_back(element(7, "Button", A11yRole::Button));
  });
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ASSERT_TRUE(w.run_in_frame([](Ui&) {}));
  ::unsetenv("NO_AT_BRIDGE");
  EXPECT_EQ(probe({"absent", "3"}), "absent\n");
}

}  // namespace
