// The accessibility thread: one thread of the process that iterates the desktop's default event
// context and does every accessibility call (our own provider and, later, reading other
// programs). The accessibility libraries are not thread-safe, and a provider and a client on two
// threads stall each other, so both live here.
#pragma once

#include <chrono>
#include <functional>

namespace qelt::os::a11y_thread {

// Runs `task` on the accessibility thread, starting the thread on first use; returns at once.
// Tasks run in the order they were posted. After stop() the task is dropped.
void post(std::function<void()> task);

// Runs `task` on the accessibility thread and waits for it, at most `limit`; false when it did
// not run in time (it may still run later) or the thread has stopped. Called on the thread
// itself, it runs the task at once.
bool run(std::function<void()> task, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether the caller is on the accessibility thread.
bool on_thread();

// Registers `task` to run on the accessibility thread when it stops (last registered, first run).
// Must be called on the accessibility thread.
void at_stop(std::function<void()> task);

// Runs the stop tasks on the thread, ends it and waits for it. Also done at process exit. Safe
// to call more than once; nothing runs afterwards.
void stop();

}  // namespace qelt::os::a11y_thread
