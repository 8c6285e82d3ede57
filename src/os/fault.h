// Internal faults: a broken invariant ends the whole program at once, after one process-wide
// handler (the agent's crash report) has had its say. Uncaught exceptions and fatal signals
// take the same road once install_process_hooks() has run.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace qelt::fault {

struct Report {
  std::string file;     // source file where the fault arose ("unknown" for a signal)
  unsigned line = 0;
  unsigned column = 0;
  std::string message;  // may be empty
  std::string stack;    // the faulting thread's call stack, one numbered frame a line
};

using Handler = void (*)(const Report&);

// Replaces the process-wide handler (none by default: a fault then only ends the program).
void set_handler(Handler handler);

// Routes std::terminate and the fatal signals (SEGV, BUS, FPE, ILL, ABRT) to the handler.
void install_process_hooks();

// Calls the handler with the fault and ends the process abnormally. Never returns; no
// destructors run and no other thread is joined.
[[noreturn]] void raise(std::string_view message, std::source_location where = std::source_location::current());

// The current thread's call stack, one numbered frame a line.
std::string capture_stack();

}  // namespace qelt::fault

// A broken invariant.
#define QELT_FAULT(message) ::qelt::fault::raise(message)
#define QELT_ASSERT(cond) \
  do {                    \
    if (!(cond)) ::qelt::fault::raise("assertion failed: " #cond); \
  } while (0)
