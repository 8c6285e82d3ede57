#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/a11y_thread.h"

namespace qelt::os {
namespace {

// The thread is one per process and ends for good: everything is checked in one test.
TEST(A11yThread, RunsTasksInOrderOnItselfAndStopsForGood) {
  namespace t = a11y_thread;
  EXPECT_FALSE(t::on_thread());
  std::mutex lock;
  std::vector<int> order;
  std::thread::id seen;
  for (int i = 0; i < 50; ++i)
    t::post([&, i] {
      std::lock_guard g(lock);
      order.push_back(i);
      seen = std::this_thread::get_id();
    });
  bool inside = false;
  ASSERT_TRUE(t::run([&] {
    inside = t::on_thread();
    // A nested run on the thread itself runs at once instead of waiting for itself.
    EXPECT_TRUE(t::run([] {}));
  }));
  EXPECT_TRUE(inside);
  {
    std::lock_guard g(lock);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(seen, std::this_thread::get_id());
  }
  std::vector<int> stops;
  ASSERT_TRUE(t::run([&] {
    t::at_stop([&] { stops.push_back(1); });
    t::at_stop([&] { stops.push_back(2); });
  }));
  t::stop();
  EXPECT_EQ(stops, (std::vector<int>{2, 1}));  // last registered runs first
  std::atomic<bool> ran{false};
  t::post([&] { ran = true; });
  EXPECT_FALSE(t::run([&] { ran = true; }, std::chrono::milliseconds(100)));
  EXPECT_FALSE(ran.load());
  t::stop();  // twice is fine
}

}  // namespace
}  // namespace qelt::os
