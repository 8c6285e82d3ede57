/*
 * Checks crash reporting: the text layout of a fault report, and that a QELT_FAULT, a SIGSEGV or
 * an uncaught exception on a worker thread ends the process after writing one report under the
 * data folder's crashes directory. Each death test sets the handler and installs the hooks inside
 * the forked child, and the parent then reads the files the child left.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "os/fault.h"
#include "state/crash.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

using test::read_text;

class CrashReport : public test::DataDirTest {
 protected:
  // The error_code overload makes a missing crashes folder yield an empty list instead of
  // throwing.
  std::vector<std::filesystem::path> reports() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(data_dir / "crashes", ec)) out.push_back(e.path());
    return out;
  }
};

TEST(CrashReportText, Layout) {
  fault::Report r{"src/agent/agent.cpp", 12, 5, "turn slot lost", "   0: f\n   1: g\n"};
  EXPECT_EQ(store::format_crash_report(r),
            "QELT Desktop " QELT_VERSION "\npanicked at src/agent/agent.cpp:12:5:\nturn slot lost\n\n   0: f\n   1: g\n");
  // Without a message, the colon after the location and the message line both go, leaving the
  // blank line before the backtrace.
  r.message.clear();
  EXPECT_TRUE(store::format_crash_report(r).starts_with("QELT Desktop " QELT_VERSION "\npanicked at src/agent/agent.cpp:12:5\n\n"));
}

void fault_on_worker_thread() {
  fault::set_handler(store::write_crash_report);
  fault::install_process_hooks();
  std::thread([] { QELT_FAULT("broken invariant on a worker"); }).join();
}

TEST_F(CrashReport, FaultOnAWorkerThreadWritesOneReportAndEnds) {
  // The fast style forks and runs the statement directly in the child, whose report lands in the
  // same data folder the parent inspects afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(fault_on_worker_thread(), "");
  auto files = reports();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("crash-"));
  EXPECT_EQ(files[0].extension(), ".txt");
  std::string text = read_text(files[0]);
  EXPECT_TRUE(text.starts_with("QELT Desktop " QELT_VERSION "\npanicked at ")) << text;
  EXPECT_NE(text.find("crash_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(":\nbroken invariant on a worker\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   0: "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n"));
}

void crash_with_signal() {
  fault::set_handler(store::write_crash_report);
  fault::install_process_hooks();
  std::thread([] { std::raise(SIGSEGV); }).join();
}

void throw_uncaught() {
  fault::set_handler(store::write_crash_report);
  fault::install_process_hooks();
  std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
}

TEST_F(CrashReport, SignalsAndUncaughtExceptionsTakeTheSameRoad) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(crash_with_signal(), "");
  EXPECT_DEATH(throw_uncaught(), "");
  auto files = reports();
  ASSERT_EQ(files.size(), 2u);
  // Directory order is not fixed, so the two reports are searched together.
  std::string all = read_text(files[0]) + read_text(files[1]);
  EXPECT_NE(all.find("fatal signal 11"), std::string::npos) << all;
  EXPECT_NE(all.find("uncaught exception: nobody caught this"), std::string::npos) << all;
}

TEST_F(CrashReport, UnwritableDataFolderStillEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Nothing can be created under /proc, so writing the report fails, yet the process must still
  // die.
  test::set_env("QELT_DATA_DIR", "/proc/qelt-cannot-write-here");
  EXPECT_DEATH(fault_on_worker_thread(), "");
}

}  // namespace
}  // namespace qelt
