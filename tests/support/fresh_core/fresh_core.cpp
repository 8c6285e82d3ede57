// Linked into the test programs that hold the core: before each case the core's process-wide
// caches are dropped, so that a case run after others in one process starts as in a process of
// its own (an account an earlier case saved is read again from the case's own data folder).
#include <gtest/gtest.h>

#include "model/account.h"

namespace {

class FreshCore : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { qelt::account::reset_cache_for_tests(); }
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshCore);
  return true;
}();

}  // namespace
