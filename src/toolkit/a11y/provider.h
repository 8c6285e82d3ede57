// The accessibility provider: each window's snapshot exposed to assistive technology on the
// accessibility thread (os/a11y_thread.h). The window's thread posts updates; actions a client
// asks for come back to the window through its click inbox.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/a11y/snapshot.h"

namespace qelt::ui::a11y {

// Ids a client pressed, waiting for the window's thread. push() may be called from any thread;
// it wakes the window.
class ClickInbox {
 public:
  // `wake` asks the window's thread for a turn; callable from any thread.
  explicit ClickInbox(std::function<void()> wake) : wake_(std::move(wake)) {}
  void push(Id id);
  std::vector<Id> take();

 private:
  std::mutex lock_;
  std::vector<Id> ids_;
  std::function<void()> wake_;
};

// One window's state as the provider shows it.
struct FrameUpdate {
  std::uint64_t window = 0;                 // the window's handle, its key in the provider
  std::string title;                        // the frame's name
  std::array<std::int32_t, 4> extents{};    // client rectangle in screen pixels
  std::optional<A11ySnapshot> snapshot;     // absent when unchanged since the last update
  bool focus_new = false;                   // the snapshot's focused id changed
  std::vector<std::string> announcements;   // spoken once each, in order
  std::shared_ptr<ClickInbox> inbox;
};

// Whether this process exposes its windows: a session bus is set and NO_AT_BRIDGE is not.
bool provider_wanted();

// Hands the update to the provider (starting it and the bridge on first use). Returns at once.
void publish(FrameUpdate update);

// Removes the window's frame from the tree. Returns at once.
void remove_window(std::uint64_t window);

}  // namespace qelt::ui::a11y
