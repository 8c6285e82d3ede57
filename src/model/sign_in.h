// The device-link sign-in: the account service shows a code, the person approves it in the
// browser, and the account that comes back is saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "model/wake.h"

namespace qelt::account {

// The state of the device-link sign-in.
struct LinkIdle {};
struct LinkWaiting {
  std::string code;  // the code the approval page shows
  std::string url;   // the approval page; may be empty
};
struct LinkFailed {
  std::string message;
};
using LinkState = std::variant<LinkIdle, LinkWaiting, LinkFailed>;

// The process-wide link state, behind its own mutex (held only to read or replace).
LinkState read_link_state();
void set_link_state(LinkState state);

// Replaces the link state by Failed with the message. Posts nothing.
void set_link_failed(std::string message);

// Waiting and the clock of the sign-in; tests make them instant.
struct LinkTiming {
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps for real
  std::function<std::uint64_t()> now_ms;                  // default: a steady clock in milliseconds
};

// Thread body: the device-link sign-in against `base` (see LinkState). Opens the approval
// page unless QELT_NO_BROWSER is set; polls every 2 s for up to 600 s.
void run_device_link(std::string base, agent::WindowHandle window);
void run_device_link(std::string base, agent::WindowHandle window, const LinkTiming& timing);

// Starts the device-link sign-in on a detached thread against read_base_url(), unless a link
// is already waiting or starting.
void start_sign_in(agent::WindowHandle window);

// Signs this computer out: tells the account service (answer ignored), deletes account.json,
// forgets the cached account and sets the link state Idle.
void sign_out();

}  // namespace qelt::account
