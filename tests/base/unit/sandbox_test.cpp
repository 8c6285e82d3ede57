// Every test process starts without the desktop it was run from.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "os/process.h"
#include "support/sandbox.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

TEST(Sandbox, SeesNoDisplayBusOrToolkitSwitches) {
  // Passes only when none of these variables is set in this process.
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QELT_UI_TRACE", "QELT_UI_OFFSCREEN", "QELT_REVIEW",
                           "QELT_REVIEW_VIEW"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
}

TEST(Sandbox, UnsetsThemEvenWhenTheCallerHadThem) {
  // Reruns this same binary, limited to the test above, from the sandbox root with every one of
  // those variables set, under a 60-second limit. Exit code 0 shows the child still saw none of
  // them.
  auto r = os::run_captured({{std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_filter=Sandbox.SeesNoDisplayBusOrToolkitSwitches"},
                             test::sandbox_root(),
                             {{"DISPLAY", ":0"},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"},
                              {"QELT_UI_TRACE", "1"},
                              {"QELT_UI_OFFSCREEN", ""},
                              {"QELT_REVIEW", "1"},
                              {"QELT_REVIEW_VIEW", "home"}}},
                            60s);
  // A run that fails to start or times out is reported here, apart from the child's exit code.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->out;
}

}  // namespace
