// Crash tests for saves: a child process saves over and over and is killed (SIGKILL) at a point
// that moves from round to round, then what it left on disk is checked.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace qelt::test {

// `rounds` times: forks a child that calls `save(n)` for n = 0, 1, 2, ... until it is killed,
// kills it after one to four finished saves (and so somewhere inside the next), and calls
// `check(round)`. Nothing sleeps: the kill follows the child's own progress reports.
inline void kill_during_saves(int rounds, const std::function<void(std::uint64_t n)>& save,
                              const std::function<void(int round)>& check, unsigned seed = 40) {
  std::mt19937 rng(seed);
  std::uint64_t n = 0;
  for (int round = 0; round < rounds; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      for (std::uint64_t i = n;; ++i) {
        save(i);
        if (::write(progress[1], "s", 1) != 1) ::_exit(0);
      }
    }
    ::close(progress[1]);
    int want = std::uniform_int_distribution<int>(1, 4)(rng);
    char c;
    for (int got = 0; got < want && ::read(progress[0], &c, 1) == 1; ++got) ++n;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(progress[0]);
    ++n;
    check(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace qelt::test
