// The primary screen's size read from a real X server (a private Xvfb), the fixed size when there
// is no display, and a frozen server that cannot stall the reader.
#include "os/screen.h"

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "support/display/test_display.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

std::unique_ptr<test::TestDisplay> small_display() {
  auto started = test::TestDisplay::start({.geometry = "1024x768x24", .window_manager = false});
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

TEST(Screen, ReadsThePrimaryScreenOfTheDisplayElseTheFixedSize) {
  auto x = small_display();
  ASSERT_TRUE(x);
  test::set_env("DISPLAY", x->name());
  EXPECT_EQ(os::read_display_screen(), (os::ScreenSize{1024, 768}));
  EXPECT_EQ(os::primary_screen_size(), (os::ScreenSize{1024, 768}));

  test::unset_env("DISPLAY");
  EXPECT_EQ(os::read_display_screen(), std::nullopt);
  EXPECT_EQ(os::primary_screen_size(), os::FALLBACK_SCREEN);
  test::set_env("DISPLAY", ":999");  // no server there
  EXPECT_EQ(os::primary_screen_size(), os::FALLBACK_SCREEN);
}

TEST(Screen, AFrozenServerGivesTheFixedSizeWithinTheTimeOut) {
  auto x = small_display();
  ASSERT_TRUE(x);
  test::set_env("DISPLAY", x->name());
  ASSERT_EQ(os::read_display_screen(), (os::ScreenSize{1024, 768}));

  ::kill(x->server_pid(), SIGSTOP);
  for (int round = 0; round < 2; ++round) {  // the second read must not queue behind the first
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(os::primary_screen_size(), os::FALLBACK_SCREEN);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  ::kill(x->server_pid(), SIGCONT);

  // Once the server answers again, so does the reader.
  std::optional<os::ScreenSize> size;
  for (int i = 0; i < 50 && size != os::ScreenSize{1024, 768}; ++i) {
    size = os::read_display_screen();
    if (size != os::ScreenSize{1024, 768}) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(size, (os::ScreenSize{1024, 768}));
}

}  // namespace
