#include "computer/x11/x_display.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>

#include <X11/Xatom.h>

#include "os/screen.h"
#include "os/x11/x_property.h"

namespace qelt::computer::x11 {
namespace {

// The error code of the last failed request on this thread's connection (0: none).
thread_local unsigned char t_last_error = 0;

int record_error(Display*, XErrorEvent* e) {
  t_last_error = e->error_code;
  return 0;
}

struct Connection {
  Display* display = nullptr;
  bool broken = false;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};
thread_local Connection t_connection;

// Cuts the connections whose requests run past their deadline. One thread for the process,
// started with the first deadline; it sleeps while there is none.
class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog* w = new Watchdog;  // lives as long as the process
    return *w;
  }
  std::uint64_t arm(int fd, std::chrono::steady_clock::time_point at) {
    std::lock_guard g(lock_);
    const std::uint64_t id = ++next_;
    armed_[id] = {fd, at};
    cv_.notify_one();
    return id;
  }
  void disarm(std::uint64_t id) {
    std::lock_guard g(lock_);
    armed_.erase(id);
  }

 private:
  struct Armed {
    int fd;
    std::chrono::steady_clock::time_point at;
  };
  Watchdog() { std::thread([this] { run(); }).detach(); }
  void run() {
    std::unique_lock g(lock_);
    for (;;) {
      if (armed_.empty()) {
        cv_.wait(g);
        continue;
      }
      auto first = armed_.begin();
      for (auto it = armed_.begin(); it != armed_.end(); ++it)
        if (it->second.at < first->second.at) first = it;
      if (std::chrono::steady_clock::now() >= first->second.at) {
        // The blocked read on it returns at once and Xlib reports the connection as lost.
        ::shutdown(first->second.fd, SHUT_RDWR);
        armed_.erase(first);
        continue;
      }
      cv_.wait_until(g, first->second.at);
    }
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Armed> armed_;
  std::uint64_t next_ = 0;
};

}  // namespace

Deadline::Deadline(Display* d, std::chrono::milliseconds limit)
    : id_(Watchdog::get().arm(ConnectionNumber(d), std::chrono::steady_clock::now() + limit)) {}

Deadline::~Deadline() { Watchdog::get().disarm(id_); }

Display* thread_display() {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] {
    XSetErrorHandler(record_error);
    // Xlib's own lost-connection report ends the process before a connection's exit handler
    // runs; without it, each connection's handler decides (the default one still exits).
    XSetIOErrorHandler([](Display*) { return 0; });
  });
  if (t_connection.display && t_connection.broken) {
    // The server went away under it; Xlib cannot close such a connection cleanly, so it is
    // left behind and a new one is opened.
    t_connection.display = nullptr;
    t_connection.broken = false;
  }
  if (!t_connection.display) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    // Opening waits on the server without a limit: ask it first through the bounded reading.
    if (!os::read_display_screen()) return nullptr;
    t_connection.display = XOpenDisplay(name);
    if (t_connection.display)
      XSetIOErrorExitHandler(t_connection.display, [](Display*, void*) { t_connection.broken = true; }, nullptr);
  }
  return t_connection.display;
}

bool thread_display_broken() { return t_connection.broken; }

ErrorTrap::ErrorTrap(Display* d) : display_(d) {
  XSync(d, False);
  t_last_error = 0;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
  return t_last_error != 0 || t_connection.broken;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  return os::x11::long_property(d, w, name, type);
}

std::optional<std::string> text_property(Display* d, Window w, Atom name, Atom* type_out) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(d, w, name, 0, 65536, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
          Success &&
      data && format == 8) {
    out = std::string(reinterpret_cast<const char*>(data), count);
    if (type_out) *type_out = actual;
  }
  if (data) XFree(data);
  return out;
}

}  // namespace qelt::computer::x11
