// The DevTools session: one WebSocket connection to the page target of a browser this program
// started, over which one command at a time is sent and its reply awaited. Every operation
// blocks the calling thread and gives up with "Stopped." when the turn's stop flag is set.
// A session is used by one thread at a time.
#pragma once

#include "base/json.h"
#include "design/waits.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::design {

// The user agent of the phone emulation.
inline constexpr std::string_view PHONE_USER_AGENT =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";

// How long a page may take to fire its load event, and how long it settles afterwards.
inline constexpr std::uint64_t LOAD_EVENT_WAIT_MS = 25'000;
inline constexpr std::uint64_t SETTLE_AFTER_LOAD_MS = 1200;

// The scroll-through run after each page load: it scrolls down in steps so that lazy content
// loads, scrolls back, hides cookie and consent banners, lifts a scroll lock and settles.
inline constexpr unsigned SCROLL_STEP_PX = 700;
inline constexpr unsigned SCROLL_LIMIT_PX = 7000;
inline constexpr unsigned SCROLL_PAUSE_MS = 90;
inline constexpr unsigned BANNER_TEXT_LIMIT = 1500;
inline constexpr unsigned SCROLL_SETTLE_MS = 500;
inline constexpr std::string_view BANNER_PATTERN = "cookie|consent|gdpr|privacy choices|we use cookies";
inline constexpr std::string_view BANNER_IDS[] = {"onetrust-consent-sdk", "CybotCookiebotDialog", "usercentrics-root",
                                                  "cookiebanner"};

// The scroll-through script: an asynchronous function expression called at once, whose
// promise resolves to true.
const std::string& scroll_through_script();

class DevToolsSession {
 public:
  // Opens a TCP connection to 127.0.0.1 at `port` and performs the WebSocket handshake for
  // the path of `ws_url` (a "ws://host:port/path" address). A failed connection gives the
  // system's text alone; a failed handshake "Couldn't attach to the browser: {}". The waits
  // serve every later operation.
  static std::expected<std::unique_ptr<DevToolsSession>, std::string> connect(std::uint16_t port,
                                                                              std::string_view ws_url,
                                                                              const Waits& waits = {});

  DevToolsSession(const DevToolsSession&) = delete;
  DevToolsSession& operator=(const DevToolsSession&) = delete;
  // Closes the connection.
  ~DevToolsSession();

  // Sends one command and waits for its reply: the reply's "result" (null when it has none),
  // or an error text. Messages that arrive meanwhile and are not the reply are recorded in
  // events() by their "method". A command that timed out leaves the session usable; its late
  // reply is not the reply of a later command.
  std::expected<json::Value, std::string> call(std::string_view method, json::Value params, unsigned timeout_s,
                                               const std::atomic<bool>& stop);

  // Runs a script in the page (awaiting a promise, the value returned by value): its value,
  // null when it has none.
  std::expected<json::Value, std::string> evaluate(std::string_view script, const std::atomic<bool>& stop);

  // A PNG of the current viewport; empty when the browser sent no data.
  std::expected<std::string, std::string> screenshot(const std::atomic<bool>& stop);

  // Navigates to `url`, waits for the load event (at most 25 s; not an error when it never
  // comes or the turn is stopped meanwhile), lets the page settle 1200 ms and runs the
  // scroll-through script, whose outcome is ignored.
  std::expected<void, std::string> load_page(std::string_view url, const std::atomic<bool>& stop);

  // Sets the viewport in CSS pixels at scale 1; a phone also gets the phone user agent and
  // touch with five points.
  std::expected<void, std::string> emulate(std::uint32_t width, std::uint32_t height, bool mobile,
                                           const std::atomic<bool>& stop);

  // The "method" of every message that was not a reply, oldest first.
  const std::vector<std::string>& events() const { return events_; }
  // The id of the last command sent (0 before the first).
  std::uint64_t next_id() const { return next_id_; }

 private:
  struct Socket;
  // The outcome of waiting one read slice for a message.
  enum class Read { message, nothing, failed };

  DevToolsSession(std::unique_ptr<Socket> socket, const Waits& waits);

  // Sends one text message. The error is the WebSocket client's text.
  std::expected<void, std::string> send(const std::string& text);
  // Waits up to one read slice for the next message. With `message`, the text is in `text`
  // (empty for a message that is not text); with `failed`, the reason is in `text`.
  Read read_message(std::string& text);
  // Records the "method" of a message that is not a reply.
  void note_event(const json::Value& message);

  std::unique_ptr<Socket> socket_;
  Waits waits_;
  std::vector<std::string> events_;  // methods of messages that were not replies, oldest first
  std::uint64_t next_id_ = 0;        // id of the last command sent
};

}  // namespace qelt::design
