// The run state's one update path: a change under the lock, the version raised, the thread
// saved after the lock is released, the wake posted; and a reader's copy taken only when the
// version moved, sharing the threads' messages instead of copying their text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/run_state.h"
#include "agent/run_wait.h"
#include "os/files.h"
#include "state/thread.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

class RunState : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    Thread t = Thread::create(data_dir);
    t.messages.push_back(json::Value{{"role", "user"}, {"content", std::string(1000, 'm')}});
    id = t.id;
    shared.threads.push_back(std::move(t));
    agent::install_wake([this](agent::WindowHandle) { ++wakes; });
  }
  void TearDown() override {
    agent::install_wake(nullptr);
    store::set_save_hook_for_tests(nullptr);
  }
  agent::SharedState shared;
  std::string id;
  std::atomic<int> wakes{0};
};

TEST_F(RunState, ThreadUpdateSavesAfterReleasingTheLock) {
  bool lock_free_while_writing = false;
  store::set_save_hook_for_tests([&](std::uint64_t) {
    lock_free_while_writing = shared.mutex.try_lock();
    if (lock_free_while_writing) shared.mutex.unlock();
  });
  EXPECT_TRUE(shared.update_thread(id, 5, true, [](Thread& t) { t.title = "saved"; }));
  EXPECT_TRUE(lock_free_while_writing);
  EXPECT_EQ(shared.version, 1u);
  EXPECT_EQ(wakes, 1);
  Thread probe;
  probe.id = id;
  auto back = store::read_thread(*os::read_file(store::make_thread_path(probe)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "saved");

  // A thread that is gone: nothing changes, nothing is raised or posted.
  EXPECT_FALSE(shared.update_thread("gone", 5, true, [](Thread&) { ADD_FAILURE(); }));
  EXPECT_EQ(shared.version, 1u);
  EXPECT_EQ(wakes, 1);
}

TEST_F(RunState, ThreadListChangesGoThroughTheSamePath) {
  Thread other = Thread::create(data_dir);
  std::string other_id = other.id;
  shared.add_thread_in_front(std::move(other), 5);
  ASSERT_EQ(shared.threads.size(), 2u);
  EXPECT_EQ(shared.threads[0].id, other_id);
  EXPECT_TRUE(shared.remove_thread(other_id, 5));
  EXPECT_FALSE(shared.remove_thread(other_id, 5));
  EXPECT_EQ(shared.threads.size(), 1u);
  EXPECT_EQ(shared.version, 3u);
  EXPECT_EQ(wakes, 3);
}

TEST_F(RunState, ReaderCopiesOnlyWhenTheVersionMovedAndSharesMessages) {
  agent::StateCopy copy;
  EXPECT_TRUE(agent::refresh_copy(shared, copy));
  EXPECT_FALSE(agent::refresh_copy(shared, copy));
  ASSERT_EQ(copy.threads.size(), 1u);
  EXPECT_TRUE(copy.threads[0].messages[0].shares_with(shared.threads[0].messages[0]));

  // A change made after the copy leaves the copy as it was.
  shared.update_thread(id, 0, false, [](Thread& t) {
    t.messages[0].edit()["content"] = "changed";
    t.items.push_back(item::Text{"new"});
  });
  EXPECT_EQ((*copy.threads[0].messages[0])["content"], std::string(1000, 'm'));
  EXPECT_TRUE(copy.threads[0].items.empty());
  EXPECT_TRUE(agent::refresh_copy(shared, copy));
  EXPECT_EQ((*copy.threads[0].messages[0])["content"], "changed");
  EXPECT_EQ(copy.threads[0].items.size(), 1u);
}

TEST_F(RunState, WaitersWakeOnAnUpdateAndTimeOutWithout) {
  EXPECT_FALSE(test::wait_for_state(shared, [](const agent::SharedState& s) { return s.activity == "x"; },
                                    std::chrono::milliseconds(20)));
  std::thread writer([&] { shared.update(0, [](agent::SharedState& s) { s.activity = "x"; }); });
  EXPECT_TRUE(test::wait_for_state(shared, [](const agent::SharedState& s) { return s.activity == "x"; }));
  writer.join();
}

}  // namespace
}  // namespace qelt
