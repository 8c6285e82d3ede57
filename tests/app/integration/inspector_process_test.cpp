// The inspector's process rows over a real started process: Open and Stop appear when the row is
// hovered and stay while the pointer moves onto them; Open hands the whole address to the
// desktop's opener without holding up the frame, Stop ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/inspector.h"
#include "os/env.h"
#include "support/sandbox.h"
#include "toolkit/ui/window_state.h"
#include "toolkit/unit/widget_harness.h"
#include "tools/procs/procs.h"

namespace qelt::app {
namespace {

using namespace qelt::ui;
namespace fs = std::filesystem;

// Waits until the condition holds or 10 s have passed.
template <typename F>
bool eventually(F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether a process whose command line holds `mark` still lives (zombies count as ended).
bool process_with(std::string_view mark) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream cmd(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(cmd)), {});
    if (line.find(mark) == std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    const auto close = s.rfind(')');
    if (close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z') return true;
  }
  return false;
}

TEST(InspectorProcesses, OpenAndStopActOnARealProcess) {
  const fs::path dir = test::make_temp_dir("procs");
  test::set_env("QELT_DATA_DIR", (dir / "data").string());
  test::set_env("QELT_REVIEW_VIEW", "");
  // A recording opener first on the search path: it waits for the test's word before it writes.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir / "opened", release = dir / "release";
  test::write_text(bin / "xdg-open", "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\nprintf '%s' \"$1\" > '" +
                                         opened.string() + ".tmp'\nmv '" + opened.string() + ".tmp' '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  test::set_env("PATH", bin.string() + ":" + os::get_env("PATH").value_or("/usr/bin:/bin"));

  auto started = procs::start_process("web", "echo 'ready at http://127.0.0.1:47999/app'; exec sleep 3071", dir,
                                      std::nullopt, 10);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([] { return process_with("3071"); }));
  auto quiet = procs::start_process("worker", "exec sleep 3072", dir, std::nullopt, 1);
  ASSERT_TRUE(quiet) << quiet.error();

  auto app = App::create(MainWindow{});
  app->shared = std::make_shared<agent::SharedState>();
  std::vector<std::string> texts;
  testing::WidgetWindow window(
      [&](Ui& ui) {
        app->inspector_column(ui);
        texts.clear();
        for (const Node& n : ui.nodes)
          if (n.text) texts.push_back(n.text->text);
      },
      {320, 900});
  auto shown = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  window.frame();
  EXPECT_TRUE(shown("web is running at 127.0.0.1:47999/app."));
  EXPECT_FALSE(shown("Open"));
  EXPECT_TRUE(has_activity(*app)) << "a started process that runs";

  const Id row = key_index_id("proc-row", started->id);
  const Id open = key_index_id("proc-open", started->id), stop = key_index_id("proc-stop", started->id);
  auto at = [&](Id id) {
    auto r = window.rect(id);
    EXPECT_TRUE(r);
    return r ? testing::centre(*r) : std::array<float, 2>{-1, -1};
  };
  auto p = at(row);
  window.move(p[0], p[1]);
  window.frames(2);
  ASSERT_TRUE(shown("Open"));
  ASSERT_TRUE(shown("Stop"));
  // The pointer leaves the window from the row: the buttons go with it.
  window.state.inside = false;
  window.frames(2);
  EXPECT_FALSE(shown("Open"));
  window.move(p[0], p[1]);
  window.frames(2);
  ASSERT_TRUE(shown("Open"));

  // Onto Open: the row keeps its buttons while the pointer is on one; a click opens the whole
  // address while the frame goes on.
  p = at(open);
  window.move(p[0], p[1]);
  window.frames(2);
  ASSERT_TRUE(shown("Open"));
  window.click(p[0], p[1]);
  window.frame();
  window.frame();
  EXPECT_FALSE(fs::exists(opened)) << "the opener is still waiting; the frames were not";
  test::write_text(release, "");
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); }));
  EXPECT_EQ(test::read_text(opened), "http://127.0.0.1:47999/app");

  p = at(stop);
  window.move(p[0], p[1]);
  window.frames(2);
  window.click(p[0], p[1]);
  window.frame();
  EXPECT_TRUE(eventually([] { return !process_with("3071"); }));
  window.frame();
  EXPECT_FALSE(shown("web is running at 127.0.0.1:47999/app."));
  ASSERT_EQ(procs::snapshot().size(), 1u);

  // A process without an address offers Stop alone.
  p = at(key_index_id("proc-row", quiet->id));
  window.move(p[0], p[1]);
  window.frames(2);
  EXPECT_TRUE(shown("worker is running."));
  EXPECT_TRUE(shown("Stop"));
  EXPECT_FALSE(shown("Open"));
  procs::stop_all();
}

}  // namespace
}  // namespace qelt::app
