// The wake message: a do-nothing default, the installed poster, and no post without a window.
#include "model/wake.h"

#include <gtest/gtest.h>

namespace {

using namespace qelt;

TEST(Wake, InstalledPosterRunsOnlyForAWindow) {
  agent::wake(7);  // nothing installed: does nothing
  int posts = 0;
  agent::install_wake([&](agent::WindowHandle h) {
    EXPECT_EQ(h, 7u);
    ++posts;
  });
  agent::wake(0);
  agent::wake(7);
  EXPECT_EQ(posts, 1);
  agent::install_wake(nullptr);
  agent::wake(7);
  EXPECT_EQ(posts, 1);
}

}  // namespace
