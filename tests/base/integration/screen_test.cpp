// The primary screen's size read from a real X server (a private Xvfb), and the fixed size
// when there is no display.
#include "os/screen.h"

#include <chrono>

#include <gtest/gtest.h>

#include "os/process.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;

// A private Xvfb of the given geometry; its display name once it accepts clients.
struct Xvfb {
  std::unique_ptr<os::Child> child;
  std::string display;

  explicit Xvfb(const std::string& geometry) {
    auto spawned = os::Child::spawn(
        {{"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"}, test::sandbox_root(), {}});
    if (!spawned) return;
    child = std::move(*spawned);
    os::Pipe out = child->take_stdout();
    std::string number;
    char c = 0;
    for (;;) {
      auto r = out.read(&c, 1, std::chrono::seconds(10));
      if (r.status != os::Pipe::Status::data || c == '\n') break;
      number += c;
    }
    if (!number.empty()) display = ":" + number;
  }
  ~Xvfb() {
    if (child) {
      child->kill_tree();
      child->wait_exit(std::chrono::seconds(5));
    }
  }
};

TEST(Screen, ReadsThePrimaryScreenOfTheDisplayElseTheFixedSize) {
  Xvfb x("1024x768x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  test::set_env("DISPLAY", x.display);
  EXPECT_EQ(os::read_display_screen(), (os::ScreenSize{1024, 768}));
  EXPECT_EQ(os::primary_screen_size(), (os::ScreenSize{1024, 768}));

  test::unset_env("DISPLAY");
  EXPECT_EQ(os::read_display_screen(), std::nullopt);
  EXPECT_EQ(os::primary_screen_size(), os::FALLBACK_SCREEN);
  test::set_env("DISPLAY", ":999");  // no server there
  EXPECT_EQ(os::primary_screen_size(), os::FALLBACK_SCREEN);
}

}  // namespace
