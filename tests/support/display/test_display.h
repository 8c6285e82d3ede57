// A private X display for GUI tests: an Xvfb of its own, a private D-Bus session bus, openbox
// (without its Alt+Space binding) and, when asked, the accessibility bus. Everything is started
// as a child of the test process and stopped by its process identifier, so `ctest -j` never
// shares a display and no process outlives the test.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelt::test {

struct DisplayOptions {
  std::string geometry = "1920x1080x24";  // Xvfb screen 0: width x height x depth
  bool window_manager = true;             // openbox
  bool accessibility = false;             // the AT-SPI bus launcher
};

class TestDisplay {
 public:
  // Starts the server, the bus and the window manager; the error says what did not start.
  static std::expected<std::unique_ptr<TestDisplay>, std::string> start(const DisplayOptions& options = {});

  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  // Stops every process started here.
  ~TestDisplay();

  // The display name (":N").
  const std::string& name() const { return name_; }
  // The private session bus address.
  const std::string& bus_address() const { return bus_; }
  // The identifiers of the running processes (server, bus, window manager, accessibility bus).
  std::vector<int> pids() const;
  // The X server's process identifier.
  int server_pid() const;

  // Sets DISPLAY and DBUS_SESSION_BUS_ADDRESS of this process to this display and unsets
  // NO_AT_BRIDGE.
  void export_environment() const;

  // Brings the accessibility bus up through the session bus, which starts its launcher on demand
  // as a desktop session does (a GTK program on the display may have asked for it already), and
  // waits until its address is on the root window. True once it is; it ends with the session bus.
  bool accessibility_bus_up();

  // Stops everything now: a polite end first, then a forced one; a zombie counts as gone.
  void stop();

  struct Impl;

 private:
  TestDisplay();
  std::unique_ptr<Impl> impl_;
  std::string name_;
  std::string bus_;
};

// The display of this test process, started on first use with the default options and exported
// to the environment; stopped when the process exits. Null (with the error in `error`) when it
// cannot be started.
TestDisplay* process_display(std::string* error = nullptr);

// A test that runs under the process display; it fails when no display can be started.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TestDisplay* display = nullptr;
};

}  // namespace qelt::test
