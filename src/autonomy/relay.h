// The webhook relay: a channel at the maker's relay service that gives webhooks a public address,
// and the relay thread that fetches its deliveries by long polling and hands each on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "autonomy/autonomy.h"

namespace qelt::autonomy {

// QELT_RELAY_URL without trailing "/" when set and not blank, else the built-in base.
std::string relay_base();

// The stored channel when it was made at the current base; otherwise makes one, stores it and
// returns it. The error is a text for the model ("couldn't reach the relay: ...",
// "the relay didn't give a channel").
std::expected<Relay, std::string> register_relay();

// The origin of every delivery that comes through the relay.
inline constexpr std::string_view RELAY_ORIGIN = "from the internet";

// The relay status texts.
inline constexpr std::string_view RELAY_CONNECTED = "Connected";
inline constexpr std::string_view RELAY_EXPIRED = "The relay channel expired; webhooks need new public URLs";

// One delivery the relay kept for the program.
struct RelayEvent {
  std::string hook;    // empty when the event named none
  std::string token;   // the x-qelt-token header, else the token query parameter
  std::string method;  // "POST" when absent
  std::string body;
  std::string event;   // the x-github-event header, else x-event-key
  bool operator==(const RelayEvent&) const = default;
};

// The events of a poll's answer in delivery order; an answer that is not JSON, or holds no
// "events" array, has none. Members of the wrong kind count as absent.
std::vector<RelayEvent> parse_relay_events(std::string_view body);

// Hands one event on: hook id, token, method, origin, body and event name; answers the status
// of the delivery's reply (200 a ping, 202 queued, anything else refused).
using DeliverFn = std::function<unsigned(std::string_view hook, std::string_view token, std::string_view method,
                                         std::string_view origin, std::string_view body, std::string_view event)>;

struct RelayOptions {
  DeliverFn deliver;  // deliver_webhook's status when empty
  std::function<void(std::chrono::milliseconds)> sleep;           // a real sleep when empty
  std::function<std::chrono::steady_clock::time_point()> now;     // the steady clock when empty
};

// The relay client: idles while there is no channel or no hook, else polls one event batch at a
// time, keeps relay_status and backs off after failed polls.
class RelayClient {
 public:
  explicit RelayClient(RelayOptions options = {});

  // One round: an idle check (then a 5 s sleep), or one poll followed by what its outcome asks
  // (nothing, a short spacing, or the back-off sleep).
  void step();

  // Failed polls in a row.
  std::uint32_t failures() const { return failures_; }

 private:
  RelayOptions options_;
  std::uint32_t failures_ = 0;
};

// Runs the relay client for ever.
[[noreturn]] void run_relay(RelayOptions options = {});

// The relay thread's body.
[[noreturn]] void relay_thread();

}  // namespace qelt::autonomy
