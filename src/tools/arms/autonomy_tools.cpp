// The wakeup, webhook, e-mail and notification tools over the autonomy store: schedule_wakeup,
// list_wakeups, cancel_wakeup, create_webhook, link_webhook, email_person, and
// recent_notifications over the notification reader.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "autonomy/autonomy.h"
#include "autonomy/email.h"
#include "autonomy/notify.h"
#include "autonomy/relay.h"
#include "base/control.h"
#include "base/text.h"
#include "state/clock.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// Times past the signed range (a wakeup capped at the end of the clock) show as the latest
// moment there is, never as one before 1970.
std::string local_time(std::uint64_t ms) {
  constexpr auto LATEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return clock::format_local_time(static_cast<std::int64_t>(std::min(ms, LATEST)));
}

std::string local_hook_url(std::string_view id) { return fmt::format("http://127.0.0.1:{}/hooks/{}", control::port(), id); }

std::string public_hook_url(const autonomy::Relay& relay, std::string_view id) {
  return fmt::format("{}/relay/{}/{}", relay.base, relay.channel, id);
}

// now + minutes, negative minutes as 0, truncated to whole ms, capped at the largest u64.
std::uint64_t minutes_from_now(std::uint64_t now, double minutes) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  if (!(minutes > 0)) return now;
  double ms = std::trunc(minutes * 60'000.0);
  if (ms >= 18446744073709551616.0) return MAX;
  // Added as integers, so a far time keeps every millisecond.
  std::uint64_t step = static_cast<std::uint64_t>(ms);
  return step > MAX - now ? MAX : now + step;
}

}  // namespace

namespace arms {

ToolResult schedule_wakeup(const Call& call) {
  auto prompt = arg_string(call.input, "prompt");
  if (!prompt) return prompt.error();
  std::optional<std::uint64_t> every = opt_count(call.input, "every_minutes");
  if (every && *every == 0) every.reset();
  // A period beyond the longest the store keeps is stored (and shown) as that longest one.
  if (every && *every > autonomy::MAX_EVERY_MIN) every = autonomy::MAX_EVERY_MIN;

  const std::uint64_t now = clock::read_now_ms();
  std::uint64_t at = 0;
  const json::Value* in_minutes = call.input.is_object() && call.input.contains("in_minutes") ? &call.input["in_minutes"] : nullptr;
  if (in_minutes && in_minutes->is_number()) {
    at = minutes_from_now(now, in_minutes->get<double>());
  } else if (auto at_text = opt_string(call.input, "at")) {
    auto parsed = clock::parse_local_time(*at_text);
    if (!parsed)
      return ToolResult::error(fmt::format("I can't read `{}` as a local time. Use 2026-12-01 09:00 or 09:00.", *at_text));
    at = *parsed;
  } else if (every) {
    at = now + *every * 60'000;
  } else {
    return ToolResult::error_static("Say when: in_minutes, at, or every_minutes.");
  }

  std::string id = autonomy::short_id();
  std::string label(opt_string(call.input, "label").value_or(""));
  autonomy::add_schedule(id, label, std::string(*prompt), at, every, call.thread);

  std::string t = local_time(at);
  std::string summary_tail = every ? fmt::format(", every {} min", *every) : "";
  std::string text_tail = every ? fmt::format(", then every {} minutes", *every) : "";
  return ToolResult::ok(fmt::format("{}{}", t, summary_tail),
                        fmt::format("Scheduled (id {}) for {} local time{}. It will wake you in this thread.", id, t,
                                    text_tail));
}

ToolResult list_wakeups(const Call&) {
  autonomy::Store s = autonomy::snapshot();
  std::string out = fmt::format("Wakeups ({}):\n", s.schedules.size());
  for (const auto& w : s.schedules) {
    std::string every = w.every_min ? fmt::format(", every {} min", *w.every_min) : "";
    std::string what = w.label.empty() ? std::string(text::take_chars(w.prompt, 100)) : w.label;
    out += fmt::format("- {} at {}{}: {}\n", w.id, local_time(w.at), every, what);
  }
  out += fmt::format("Webhooks ({}):\n", s.hooks.size());
  for (const auto& h : s.hooks) {
    std::string where = h.source.empty() ? "not linked to a service" : fmt::format("registered at {}", h.source);
    std::string last = h.last_delivery ? local_time(h.last_delivery) : "nothing has arrived yet";
    // The relay is read afresh for each hook.
    auto relay = autonomy::snapshot().relay;
    std::string url = relay ? public_hook_url(*relay, h.id) : "no public URL yet";
    out += fmt::format("- {} \"{}\": {}; {} deliveries, {} setup pings, last {}. POST {}\n", h.id, h.name, where,
                       h.deliveries, h.pings, last, url);
  }
  out += fmt::format("Watching notifications: {}\nLatest wakes:\n", s.watch_notifications ? "yes" : "no");
  std::size_t shown = 0;
  for (auto it = s.log.rbegin(); it != s.log.rend() && shown < 10; ++it, ++shown)
    out += fmt::format("- {} {} ({}): {}\n", local_time(it->when), it->source, it->acted ? "woke you" : "noted",
                       it->summary);
  return ToolResult::ok(fmt::format("{} wakeups, {} webhooks", s.schedules.size(), s.hooks.size()), out);
}

ToolResult cancel_wakeup(const Call& call) {
  auto id = arg_string(call.input, "id");
  if (!id) return id.error();
  std::string reminder;
  for (const auto& h : autonomy::snapshot().hooks) {
    if (h.id == *id && !h.source.empty()) {
      reminder = fmt::format(
          " It was registered at {}. Remove it there too, now, so the service stops sending to a dead URL: {}",
          h.source, h.remove_with);
      break;
    }
  }
  if (autonomy::remove_by_id(*id) == 0)
    return ToolResult::error(fmt::format("Nothing has the id {}. list_wakeups shows them.", *id));
  return ToolResult::ok_static("cancelled", fmt::format("Cancelled {}.{}", *id, reminder));
}

ToolResult create_webhook(const Call& call) {
  auto name = arg_string(call.input, "name");
  if (!name) return name.error();
  auto prompt = arg_string(call.input, "prompt");
  if (!prompt) return prompt.error();
  std::string id = autonomy::short_id();
  std::string token = autonomy::new_token();
  autonomy::add_hook(id, std::string(*name), token, std::string(*prompt), call.thread);

  std::string local = local_hook_url(id);
  std::string for_services, lines;
  if (auto relay = autonomy::register_relay()) {
    for_services = public_hook_url(*relay, id);
    lines = fmt::format("Public URL (works from anywhere): {}\nLocal URL (this computer only): {}", for_services, local);
  } else {
    for_services = local;
    lines = fmt::format("Local URL (this computer only): {}\nNo public URL: {}. Try again later for one.", local,
                        relay.error());
  }
  std::string with_token = fmt::format("{}?token={}", for_services, token);
  return ToolResult::ok(
      std::string(*name),
      fmt::format("Webhook \"{}\" (id {}) is live.\nURL to register with a service (token built in): {}\n{}\n"
                  "Token: {} (or send it as an X-QELT-Token header).\n"
                  "Now register it at the source yourself, then call link_webhook with id {}.",
                  *name, id, with_token, lines, token, id));
}

ToolResult link_webhook(const Call& call) {
  auto id = arg_string(call.input, "id");
  if (!id) return id.error();
  auto source = arg_string(call.input, "source");
  if (!source) return source.error();
  auto remove_with = arg_string(call.input, "remove_with");
  if (!remove_with) return remove_with.error();
  if (!autonomy::set_hook_source(*id, std::string(*source), std::string(*remove_with)))
    return ToolResult::error(fmt::format("No webhook has the id {}.", *id));
  return ToolResult::ok(std::string(*source),
                        fmt::format("Recorded: {} is registered at {}. Cancelling it will remind you to remove it there.",
                                    *id, *source));
}

ToolResult email_person(const Call& call) {
  auto subject = arg_string(call.input, "subject");
  if (!subject) return subject.error();
  auto body = arg_string(call.input, "body");
  if (!body) return body.error();
  auto settings = email::load_settings();
  if (!settings)
    return ToolResult::error(
        fmt::format("{} The person can set it up: see QELT-Desktop's README, Email.", settings.error()));
  auto id = email::send(*settings, fmt::format("QELT \u00b7 {}", *subject), *body, std::nullopt);
  if (!id) return ToolResult::error(id.error());
  // The person's reply is woken into the thread the mail came from; without one nothing is filed.
  if (call.thread) autonomy::remember_email_id(*id, *call.thread);
  return ToolResult::ok(fmt::format("to {}", settings->owner),
                        fmt::format("Sent to {}. Their reply will come back to this thread.", settings->owner));
}

ToolResult recent_notifications(const Call& call) {
  // An integer (negative allowed), else 15; then kept between 1 and 50.
  std::int64_t limit = 15;
  if (call.input.is_object()) {
    auto it = call.input.find("limit");
    if (it != call.input.end() && it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) limit = static_cast<std::int64_t>(u);
      } else {
        limit = it->get<std::int64_t>();
      }
    }
  }
  limit = std::clamp<std::int64_t>(limit, 1, 50);
  auto toasts = notify::query_toasts(notify::RECENT_TAIL, limit);
  if (!toasts) return ToolResult::error(toasts.error());
  std::string rows;
  for (const notify::Toast& t : *toasts) {
    if (!rows.empty()) rows += '\n';
    rows += fmt::format("{}  {}: {}", clock::format_local_time(t.arrived), t.app, notify::one_line(t.text));
  }
  return ToolResult::ok(fmt::format("{} notifications", toasts->size()), rows.empty() ? "No notifications." : rows);
}

}  // namespace arms
}  // namespace qelt::tools
