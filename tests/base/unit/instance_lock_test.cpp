#include <gtest/gtest.h>

#include <chrono>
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

// A program started while the lock is held does not keep it after the holder lets go.
TEST(InstanceLock, StartedProgramsDoNotInheritIt) {
  const auto path = test::make_temp_dir("lock") / "QELT.Desktop.lock";
  std::optional<InstanceLock> held = InstanceLock::acquire(path);
  ASSERT_EQ(held->outcome(), Outcome::Held);
  auto child = Child::spawn({{"sleep", "30"}, {}, {}, true});
  ASSERT_TRUE(child) << child.error();
  held.reset();
  EXPECT_EQ(InstanceLock::acquire(path).outcome(), Outcome::Held);
  (*child)->kill_tree();
  (*child)->wait_exit(std::chrono::seconds(10));
}

}  // namespace
}  // namespace qelt::os
