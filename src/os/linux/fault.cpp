/*
 * Sends fatal signals, uncaught exceptions and raise() calls down one path: the first fault hands
 * a Report to the handler set by set_handler, then the process aborts. install_process_hooks must
 * have run for signals and std::terminate to take this path.
 */
#include "os/fault.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qelt::fault {
namespace {

std::atomic<Handler> g_handler{nullptr};
std::atomic<bool> g_faulting{false};

// Restoring SIGABRT's default keeps abort() from entering on_signal again, and unblocking it lets
// it arrive even inside a SIGABRT handler.
[[noreturn]] void die() {
  // An abnormal end: SIGABRT with its default action, so nothing else runs.
  std::signal(SIGABRT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::abort();
}

[[noreturn]] void report(Report r) {
  // The first fault writes; a fault while writing (or on another thread meanwhile) only ends.
  bool expected = false;
  // A later fault waits at most 200 × 10 ms = 2 s, then ends without calling the handler.
  if (!g_faulting.compare_exchange_strong(expected, true)) {
    // Give the first report a moment to finish before ending.
    for (int i = 0; i < 200 && g_faulting.load(); ++i) usleep(10000);
    die();
  }
  if (Handler h = g_handler.load()) {
    if (r.stack.empty()) r.stack = capture_stack();
    h(r);
  }
  die();
}

void on_terminate() {
  std::string msg = "uncaught exception";
  if (auto ep = std::current_exception()) {
    try {
      // Rethrowing is the only way to reach what(); any other thrown type keeps the plain message.
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      msg = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
    }
  }
  report(Report{"unknown", 0, 0, msg, {}});
}

void on_signal(int sig) {
  report(Report{"unknown", 0, 0, fmt::format("fatal signal {} ({})", sig, strsignal(sig)), {}});
}

}  // namespace

void set_handler(Handler handler) { g_handler.store(handler); }

void install_process_hooks() {
  std::set_terminate(on_terminate);
  // Signal handlers run on an alternate stack so a stack overflow still reports.
  static char alt_stack[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  // SA_RESETHAND gives a repeat of the same signal its default action, so a fault inside the
  // report ends the process.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void raise(std::string_view message, std::source_location where) {
  report(Report{where.file_name(), static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                std::string(message), {}});
}

std::string capture_stack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    std::string name;
    std::string where = fmt::format("{}", frames[i]);
    // A frame in a known module reads as module+offset from its load base, e.g. 0x7f0000001234 in
    // a module loaded at 0x7f0000000000 gives +0x1234; a symbol reads as its demangled name plus
    // offset; anything else stays ? at the raw address.
    if (dladdr(frames[i], &info)) {
      auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
      if (info.dli_fname)
        where = fmt::format("{}+0x{:x}", info.dli_fname, addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      if (info.dli_sname) {
        int status = 0;
        char* dem = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        name = (status == 0 && dem) ? dem : info.dli_sname;
        std::free(dem);
        name += fmt::format("+0x{:x}", addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
      }
    }
    if (name.empty()) name = "?";
    out += fmt::format("{:>4}: {}\n             at {}\n", i, name, where);
  }
  return out;
}

}  // namespace qelt::fault
