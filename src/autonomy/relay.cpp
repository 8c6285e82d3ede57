/*
 * Registers a channel at the relay service and long-polls it for webhook deliveries, handing each
 * on to a delivery function. register_relay reuses the stored channel when it was made at the
 * current relay_base, and otherwise POSTs for a new one and stores it. RelayClient::step reads a
 * store snapshot and idles when there is no channel or no hook. Otherwise it runs poll_once, which
 * fetches one batch, parses it with parse_relay_events and passes every event to deliver_all. A
 * 404 drops the stored channel, a failed poll counts toward a status text and a linear back-off,
 * and a delivered poll resets the count and marks the relay connected.
 */
#include "autonomy/relay.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "autonomy/server.h"
#include "autonomy/stop.h"
#include "model/account.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "os/env.h"

#include <fmt/format.h>

namespace qelt::autonomy {
namespace {

using namespace std::chrono_literals;

// The service is asked to hold each poll open for up to this many seconds; POLL_TIMEOUT allows 15
// s more, so a full wait is not cut short by the client.
constexpr int POLL_WAIT_S = 25;
constexpr std::chrono::milliseconds POLL_TIMEOUT = 40s;  // the wait plus 15 s
constexpr std::chrono::milliseconds IDLE_CHECK = 5s;
constexpr std::chrono::milliseconds QUIET_POLL_SPACING = 1s;
// Only the third failure in a row writes relay_status, so later failures do not rewrite it on
// every poll.
constexpr std::uint32_t FAILURES_BEFORE_STATUS = 3;
// The back-off is this step times the failure count, capped at BACKOFF_MAX_S: 1 failure gives 5 s,
// 3 give 15 s, and 12 or more give 60 s.
constexpr std::uint32_t BACKOFF_STEP_S = 5;
constexpr std::uint32_t BACKOFF_MAX_S = 60;
// A poll's answer larger than this is not read; its events stay unseen.
constexpr std::size_t MAX_POLL_BODY = 16u << 20;

// A text member of an object member: none when either is absent or of another kind.
std::optional<std::string> nested_text(const json::Value& v, std::string_view outer, std::string_view inner) {
  const json::Value* o = json::member(v, outer);
  return o ? json::text_member(*o, inner) : std::nullopt;
}

// The outcome of one poll.
struct PollResult {
  // Delivered covers any answer below 300, including one with no events or a body that could not
  // be read.
  enum class Kind : std::uint8_t { Delivered, Expired, Failed } kind = Kind::Delivered;
  std::size_t events = 0;
  std::string failure;  // the failure's text, for Failed
};

PollResult failed(std::string text) { return {PollResult::Kind::Failed, 0, std::move(text)}; }

void deliver_all(const std::vector<RelayEvent>& events, const DeliverFn& deliver) {
  for (const RelayEvent& e : events) {
    unsigned status = deliver(e.hook, e.token, e.method, RELAY_ORIGIN, e.body, e.event);
    // Only 200 and 202 count as taken. Any other status is logged, with "?" standing in for an
    // empty hook, and the event is dropped without a retry.
    if (status == 200 || status == 202) continue;
    log_event("the webhook relay",
              fmt::format("dropped an event for {} ({})", e.hook.empty() ? "?" : e.hook, status), false);
  }
}

// One long poll of the stored channel; its events go to `deliver`.
PollResult poll_once(const DeliverFn& deliver) {
  // The channel comes from a fresh snapshot on every poll, so a channel stored by register_relay
  // is used from the next poll on.
  std::optional<Relay> relay = snapshot().relay;
  if (!relay) return failed("no relay channel");

  http::Request req;
  req.url = fmt::format("{}/api/relay/{}/events?wait={}", relay->base, relay->channel, POLL_WAIT_S);
  req.headers = {{"Authorization", fmt::format("Bearer {}", relay->secret)}};
  req.total_timeout = POLL_TIMEOUT;
  req.max_body = MAX_POLL_BODY;
  auto resp = http::perform(req);

  unsigned status = 0;
  std::optional<std::string> body;  // none when it could not be read whole
  if (resp) {
    status = resp->status;
    // A body cut off at MAX_POLL_BODY is not parsed, so the poll counts as Delivered with zero
    // events.
    if (!resp->truncated) body = std::move(resp->body);
  } else if (resp.error().head) {
    status = resp.error().head->status;
  } else {
    return failed(resp.error().text);
  }

  // With the channel removed from the store, step idles until a new channel is registered.
  if (status == 404) {
    with_store([](Store& s) {
      s.relay.reset();
      s.relay_status = std::string(RELAY_EXPIRED);
    });
    return {PollResult::Kind::Expired};
  }
  // Redirects are not followed, so a 3xx answer brought nothing: a failure like a refusal.
  if (status >= 300) return failed(fmt::format("{}: status code {}", req.url, status));

  std::vector<RelayEvent> events = body ? parse_relay_events(*body) : std::vector<RelayEvent>{};
  deliver_all(events, deliver);
  return {PollResult::Kind::Delivered, events.size()};
}

}  // namespace

std::string relay_base() {
  if (auto v = os::get_env("QELT_RELAY_URL"); v && text::is_valid_utf8(*v) && !text::trim(*v).empty()) {
    std::string base = *v;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return std::string(account::DEFAULT_BASE_URL);
}

std::expected<Relay, std::string> register_relay() {
  const std::string base = relay_base();
  Store s = snapshot();
  // Only the base is compared, so changing QELT_RELAY_URL makes a new channel that replaces the
  // stored one.
  if (s.relay && s.relay->base == base) return *s.relay;

  http::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/api/relay/channels", base);
  req.total_timeout = std::chrono::seconds(20);
  req.connect_timeout = std::chrono::seconds(20);
  auto resp = http::perform(req);
  if (!resp) return std::unexpected(fmt::format("couldn't reach the relay: {}", resp.error().text));
  if (resp->status >= 400)
    return std::unexpected(fmt::format("couldn't reach the relay: {}: status code {}", req.url, resp->status));
  if (!text::is_valid_utf8(resp->body)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto v = json::parse(resp->body);
  if (!v) return std::unexpected(v.error());
  std::string channel = json::text_or_empty(*v, "channel");
  std::string secret = json::text_or_empty(*v, "secret");
  if (channel.empty() || secret.empty()) return std::unexpected(std::string("the relay didn't give a channel"));
  Relay relay{base, channel, secret};
  with_store([&](Store& st) { st.relay = relay; });
  return relay;
}

std::vector<RelayEvent> parse_relay_events(std::string_view body) {
  std::vector<RelayEvent> out;
  auto v = json::parse(body);
  if (!v) return out;
  const json::Value* events = json::member(*v, "events");
  if (!events || !events->is_array()) return out;
  for (const json::Value& e : *events) {
    RelayEvent r;
    r.hook = json::text_or_empty(e, "hook");
    r.method = json::text_member(e, "method").value_or("POST");
    r.body = json::text_or_empty(e, "body");
    // The header keys are looked up as given, in lower case; the header token takes precedence
    // over the query token.
    if (auto t = nested_text(e, "headers", "x-qelt-token")) {
      r.token = std::move(*t);
    } else if (auto q = nested_text(e, "query", "token")) {
      r.token = std::move(*q);
    }
    if (auto n = nested_text(e, "headers", "x-github-event")) {
      r.event = std::move(*n);
    } else if (auto k = nested_text(e, "headers", "x-event-key")) {
      r.event = std::move(*k);
    }
    out.push_back(std::move(r));
  }
  return out;
}

RelayClient::RelayClient(RelayOptions options) : options_(std::move(options)) {
  if (!options_.deliver)
    options_.deliver = [](std::string_view hook, std::string_view token, std::string_view method,
                          std::string_view origin, std::string_view body, std::string_view event) -> unsigned {
      return deliver_webhook(hook, token, method, origin, body, event).status;
    };
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

void RelayClient::step() {
  // This snapshot, taken before the poll, decides later whether relay_status needs rewriting.
  Store first = snapshot();
  if (!first.relay || first.hooks.empty()) {
    options_.sleep(IDLE_CHECK);
    return;
  }
  auto started = options_.now();
  PollResult poll = poll_once(options_.deliver);
  switch (poll.kind) {
    case PollResult::Kind::Expired:
      failures_ = 0;
      return;
    case PollResult::Kind::Failed: {
      // The count saturates, so the back-off multiplication never wraps.
      if (failures_ < UINT32_MAX) ++failures_;
      if (failures_ == FAILURES_BEFORE_STATUS)
        with_store([&](Store& s) { s.relay_status = fmt::format("Can't reach the relay: {}", poll.failure); });
      std::uint32_t seconds = std::min<std::uint64_t>(std::uint64_t{BACKOFF_STEP_S} * failures_, BACKOFF_MAX_S);
      options_.sleep(std::chrono::seconds(seconds));
      return;
    }
    case PollResult::Kind::Delivered: {
      // The store is written only when the status would change, not on every successful poll.
      if (failures_ != 0 || first.relay_status != RELAY_CONNECTED)
        with_store([](Store& s) { s.relay_status = std::string(RELAY_CONNECTED); });
      failures_ = 0;
      // A service that answers at once and ignores the wait must not make the loop spin.
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(options_.now() - started);
      // For example, a poll with no events that answered in 300 ms is followed by a 700 ms sleep.
      // A poll that brought events polls again at once.
      if (poll.events == 0 && took < QUIET_POLL_SPACING) options_.sleep(QUIET_POLL_SPACING - took);
      return;
    }
  }
}

void run_relay(RelayOptions options) {
  RelayClient client(std::move(options));
  for (;;) client.step();
}

void relay_thread() {
  AtWork at_work;
  run_relay(RelayOptions{.sleep = pause_work});
}

}  // namespace qelt::autonomy
