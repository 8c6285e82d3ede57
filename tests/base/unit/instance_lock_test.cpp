#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "os/instance_lock.h"
#include "os/process.h"
#include "support/sandbox.h"

namespace qelt::os {
namespace {

using Outcome = InstanceLock::Outcome;

TEST(InstanceLock, PathInRuntimeFolderElseTemporaryWithUserId) {
  test::set_env("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(instance_lock_path(), "/run/user/7/QELT.Desktop.lock");
  test::set_env("XDG_RUNTIME_DIR", "");
  test::set_env("TMPDIR", "/t");
  EXPECT_EQ(instance_lock_path(), "/t/QELT.Desktop-" + std::to_string(::getuid()) + ".lock");
}

TEST(InstanceLock, SecondHolderIsTakenUntilTheFirstLetsGo) {
  const auto path = test::make_temp_dir("lock") / "QELT.Desktop.lock";
  {
    InstanceLock first = InstanceLock::acquire(path);
    EXPECT_EQ(first.outcome(), Outcome::Held);
    EXPECT_EQ(InstanceLock::acquire(path).outcome(), Outcome::Taken);
  }
  EXPECT_EQ(InstanceLock::acquire(path).outcome(), Outcome::Held);
  // A file that cannot be opened is no sign of another copy; nor is a link planted in its place.
  EXPECT_EQ(InstanceLock::acquire(test::make_temp_dir("none") / "missing" / "x.lock").outcome(), Outcome::Unavailable);
  const auto dir = test::make_temp_dir("link");
  std::filesystem::create_symlink(dir / "target", dir / "x.lock");
  EXPECT_EQ(InstanceLock::acquire(dir / "x.lock").outcome(), Outcome::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// Waits up to 10 s until no descriptor of the process names `file`; false when one still does.
bool lets_go_of(int pid, const std::filesystem::path& file) {
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (int i = 0; i < 1000; ++i) {
    bool holds = false;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(it->path(), link_ec) == file) holds = true;
    }
    if (!ec && !holds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A program started while the lock is held does not keep it after the holder lets go.
TEST(InstanceLock, StartedProgramsDoNotInheritIt) {
  const auto path = test::make_temp_dir("lock") / "QELT.Desktop.lock";
  std::optional<InstanceLock> held = InstanceLock::acquire(path);
  ASSERT_EQ(held->outcome(), Outcome::Held);
  auto child = Child::spawn({{"sleep", "30"}, {}, {}, true});
  ASSERT_TRUE(child) << child.error();
  // The kernel lets the starting process go on before the child has closed its close-on-exec
  // descriptors: the lock is checked once the child has done so.
  EXPECT_TRUE(lets_go_of((*child)->pid(), std::filesystem::canonical(path)));
  held.reset();
  EXPECT_EQ(InstanceLock::acquire(path).outcome(), Outcome::Held);
  (*child)->kill_tree();
  (*child)->wait_exit(std::chrono::seconds(10));
}

}  // namespace
}  // namespace qelt::os
