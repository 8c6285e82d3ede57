// What the Chromium tests share: the browser setup for a loaded test machine with every name
// lookup kept on this machine, a stop flag that a watchdog sets when a test runs past its
// budget, and the check that nothing of a browser is left.
#pragma once

#include "design/browser.h"
#include "os/folders.h"
#include "os/process_find.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qelt::design::test_support {

// The browser's time-outs are meant for a person's computer; test machines may run many
// browsers and builds at once, so the tests' clock runs at half speed, doubling every time-out.
inline BrowserSetup test_setup() {
  BrowserSetup s;
  s.waits.now = [origin = Waits::Clock::now()] { return origin + (Waits::Clock::now() - origin) / 2; };
  s.extra_args = {"--disable-background-networking", "--disable-component-update",
                  "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"};
  return s;
}

// A test that runs past its budget sets the stop flag, as a person pressing Stop would: every
// wait of the browser then ends within seconds, and the browsers are torn down before the test
// runner's own time-out could kill the process and leave them running.
class Watchdog {
 public:
  explicit Watchdog(std::atomic<bool>& stop, std::chrono::seconds budget = std::chrono::seconds(180))
      : thread_([this, &stop, budget] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, budget, [this] { return finished_; })) return;
          stop = true;
          ADD_FAILURE() << "the test ran past its budget and was stopped";
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread thread_;
};

// No browser profile folder is left in the temporary folder and no process names one.
inline void expect_no_browser_left() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(os::temp_folder(), ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("qelt-browser-")) << e.path();
  EXPECT_TRUE(os::processes_naming((os::temp_folder() / "qelt-browser-").string()).empty());
}

}  // namespace qelt::design::test_support
