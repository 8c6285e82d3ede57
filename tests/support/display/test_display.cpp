#include "support/display/test_display.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "os/process.h"
#include "support/sandbox.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; the pipe's Status is meant below

namespace qelt::test {

using namespace std::chrono_literals;

namespace {

// One started program and the readers that keep its output pipes drained.
struct Proc {
  std::string what;
  std::unique_ptr<os::Child> child;
  std::unique_ptr<os::PipeReader> out, err;
};

std::expected<Proc, std::string> spawn(std::string what, std::vector<std::string> argv,
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
  auto child = os::Child::spawn({std::move(argv), sandbox_root(), std::move(env)});
  if (!child) return std::unexpected(what + " did not start: " + child.error());
  Proc p{std::move(what), std::move(*child), nullptr, nullptr};
  return p;
}

// Reads one line from the pipe within `limit`; none on end, error or time-out.
std::optional<std::string> read_line(os::Pipe& pipe, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto r = pipe.read(&c, 1, left);
    if (r.status != os::Pipe::Status::data) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

void drain(Proc& p, os::Pipe out) {
  if (out.valid()) p.out = std::make_unique<os::PipeReader>(std::move(out));
  p.err = std::make_unique<os::PipeReader>(p.child->take_stderr());
}

std::string fold(std::string_view what, std::string text) {
  return std::string(what) + (text.empty() ? "" : ": " + text);
}

// The stock window-manager configuration without the Alt+Space binding (the agent grabs that key).
std::expected<std::filesystem::path, std::string> openbox_config(const std::filesystem::path& dir) {
  std::ifstream in("/etc/xdg/openbox/rc.xml", std::ios::binary);
  if (!in) return std::unexpected(std::string("no /etc/xdg/openbox/rc.xml"));
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string rc = ss.str();
  const std::string open = "<keybind key=\"A-space\">", close = "</keybind>";
  if (auto at = rc.find(open); at != std::string::npos)
    if (auto end = rc.find(close, at); end != std::string::npos) rc.erase(at, end + close.size() - at);
  auto path = dir / "openbox-rc.xml";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << rc;
  if (!out) return std::unexpected("cannot write " + path.string());
  return path;
}

// Polls a root-window property until `ready` accepts it or `limit` passes.
bool wait_root_property(const std::string& display, const char* name, std::chrono::milliseconds limit) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom atom = XInternAtom(d, name, False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 64, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        type != None && n > 0)
      found = true;
    if (data) XFree(data);
    if (!found) std::this_thread::sleep_for(20ms);
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace

struct TestDisplay::Impl {
  std::filesystem::path dir;
  std::vector<Proc> procs;  // in start order: server, bus, window manager, accessibility bus
};

TestDisplay::TestDisplay() : impl_(std::make_unique<Impl>()) {}

TestDisplay::~TestDisplay() { stop(); }

std::vector<int> TestDisplay::pids() const {
  std::vector<int> out;
  for (const Proc& p : impl_->procs) out.push_back(p.child->pid());
  return out;
}

int TestDisplay::server_pid() const { return impl_->procs.empty() ? 0 : impl_->procs.front().child->pid(); }

void TestDisplay::export_environment() const {
  set_env("DISPLAY", name_);
  set_env("DBUS_SESSION_BUS_ADDRESS", bus_);
  unset_env("NO_AT_BRIDGE");
}

bool TestDisplay::accessibility_bus_up() {
  // Asking for the address starts the launcher when nobody owns its name yet and has it launch the bus.
  auto asked = os::run_captured({{"gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                                  "org.a11y.Bus.GetAddress"},
                                 sandbox_root(),
                                 {{"DISPLAY", name_}, {"DBUS_SESSION_BUS_ADDRESS", bus_}}},
                                30s);
  return asked && asked->exit_code == 0 && wait_root_property(name_, "AT_SPI_BUS", 30s);
}

void TestDisplay::stop() {
  if (!impl_) return;
  auto& procs = impl_->procs;
  // Last started first: the window manager and buses before the server they talk to.
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) {
    ::kill(it->child->pid(), SIGCONT);  // a test may have stopped the server
    ::kill(it->child->pid(), SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!it->child->wait_exit(std::max(left, 0ms))) it->child->kill_tree();
    else if (!os::group_members(it->child->pid()).empty()) it->child->kill_tree();
  }
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) {
    it->child->wait_exit(2s);
    if (it->out) it->out->cancel();
    if (it->err) it->err->cancel();
  }
  procs.clear();
  std::error_code ec;
  if (!impl_->dir.empty()) std::filesystem::remove_all(impl_->dir, ec);
}

std::expected<std::unique_ptr<TestDisplay>, std::string> TestDisplay::start(const DisplayOptions& options) {
  XInitThreads();
  std::unique_ptr<TestDisplay> td(new TestDisplay());
  Impl& impl = *td->impl_;
  impl.dir = make_temp_dir("display");

  // 1. The X server on a free display; -displayfd reports the number once it accepts clients.
  auto server = spawn("Xvfb", {"Xvfb", "-displayfd", "1", "-screen", "0", options.geometry, "-nolisten", "tcp",
                               "-noreset"});
  if (!server) return std::unexpected(server.error());
  os::Pipe server_out = server->child->take_stdout();
  auto number = read_line(server_out, 15s);
  drain(*server, std::move(server_out));
  impl.procs.push_back(std::move(*server));
  if (!number || number->empty()) {
    std::string log = impl.procs.back().err->finish();
    return std::unexpected(fold("Xvfb reported no display", log));
  }
  td->name_ = ":" + *number;
  std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", td->name_}};

  // 2. A private session bus. The services it starts on demand (the accessibility bus launcher
  // a GTK program asks for) see the display, as on a desktop session.
  auto bus = spawn("dbus-daemon", {"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                   "--address=unix:path=" + (impl.dir / "bus").string(), "--print-address=1"},
                   env);
  if (!bus) return std::unexpected(bus.error());
  os::Pipe bus_out = bus->child->take_stdout();
  auto address = read_line(bus_out, 10s);
  drain(*bus, std::move(bus_out));
  impl.procs.push_back(std::move(*bus));
  if (!address || address->empty()) return std::unexpected(std::string("dbus-daemon reported no address"));
  td->bus_ = *address;
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", td->bus_);

  // 3. The window manager.
  if (options.window_manager) {
    auto rc = openbox_config(impl.dir);
    if (!rc) return std::unexpected(rc.error());
    auto wm = spawn("openbox", {"openbox", "--sm-disable", "--config-file", rc->string()}, env);
    if (!wm) return std::unexpected(wm.error());
    drain(*wm, wm->child->take_stdout());
    impl.procs.push_back(std::move(*wm));
    if (!wait_root_property(td->name_, "_NET_SUPPORTING_WM_CHECK", 10s))
      return std::unexpected(std::string("openbox did not take the display"));
  }

  // 4. The accessibility bus, which publishes its address on the root window.
  if (options.accessibility) {
    auto a11y = spawn("at-spi-bus-launcher", {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env);
    if (!a11y) return std::unexpected(a11y.error());
    drain(*a11y, a11y->child->take_stdout());
    impl.procs.push_back(std::move(*a11y));
    if (!wait_root_property(td->name_, "AT_SPI_BUS", 10s))
      return std::unexpected(std::string("the accessibility bus did not start"));
    std::vector<std::pair<std::string, std::string>> genv = env;
    (void)os::run_captured({{"gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus", "-m",
                             "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"},
                            sandbox_root(), genv},
                           5s);
  }
  return td;
}

namespace {

struct ProcessDisplay {
  std::unique_ptr<TestDisplay> display;
  std::string error;
  ProcessDisplay() {
    auto started = TestDisplay::start();
    if (!started) {
      error = started.error();
      return;
    }
    display = std::move(*started);
    display->export_environment();
  }
};

}  // namespace

TestDisplay* process_display(std::string* error) {
  static ProcessDisplay shared;
  if (error) *error = shared.error;
  // Every case starts with the environment the process began with: point it at the display again.
  if (shared.display) shared.display->export_environment();
  return shared.display.get();
}

namespace {

// Puts the pointer back in the middle of the screen, where the server puts it at start: left
// where an earlier case moved it, it would rest over the next case's window and light up
// whatever lies there as hovered.
void centre_pointer(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return;
  const int s = DefaultScreen(d);
  XWarpPointer(d, None, RootWindow(d, s), 0, 0, 0, 0, DisplayWidth(d, s) / 2, DisplayHeight(d, s) / 2);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace

void DisplayTest::SetUp() {
  std::string error;
  display = process_display(&error);
  ASSERT_NE(display, nullptr) << "no test display: " << error;
  centre_pointer(display->name());
}

}  // namespace qelt::test
