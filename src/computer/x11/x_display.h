// The computer-use tools' X connections: one per calling thread, opened on first use from
// DISPLAY and opened again after the server went away or was cut off for not answering. X errors go to a recording handler
// (Xlib's own ends the process): a trap around a few requests tells whether they failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace qelt::computer::x11 {

// This thread's connection; null when no display can be opened or the server does not answer.
Display* thread_display();

// This thread's connection was lost (the server went away or it was cut off); the next
// thread_display() opens a new one.
bool thread_display_broken();

// Bounds the X requests made while it lives: a server that has not answered by then (frozen)
// has this thread's connection cut, so the waiting request fails instead of blocking the tool.
class Deadline {
 public:
  Deadline(Display* d, std::chrono::milliseconds limit = std::chrono::seconds(5));
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::uint64_t id_;
};

// Catches the X errors of the requests made while it lives (on this thread's connection).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d);
  // Waits for the server's answers and tells whether any request since the trap was set failed.
  bool failed();

 private:
  Display* display_;
};

Atom atom(Display* d, const char* name);

// A property of 32-bit items (CARDINAL, WINDOW, ATOM) as unsigned longs; empty when missing.
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type);
// A text property as bytes; nothing when missing. `type_out` gets the property's type.
std::optional<std::string> text_property(Display* d, Window w, Atom name, Atom* type_out = nullptr);

}  // namespace qelt::computer::x11
