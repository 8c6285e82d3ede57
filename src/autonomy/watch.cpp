/*
 * Runs the notification watch as an endless loop of ticks. Each tick reads the rows newer than the
 * stored watermark and moves the watermark forward before any other work. It drops muted apps
 * through next_watched and sends the rest to a small model as one batch. Acted decisions become
 * queued wakes and the rest are logged. The triage request is built by triage_prompt and
 * triage_body and streamed through the Claude client, and read_decisions cuts the reply text down
 * to its array. notification_thread uses pause_work as the sleep, so the stop can hold it between
 * ticks.
 */
#include "autonomy/watch.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "autonomy/autonomy.h"
#include "autonomy/notify.h"
#include "autonomy/notify_monitor.h"
#include "autonomy/services.h"
#include "autonomy/stop.h"
#include "autonomy/wake.h"
#include "model/claude.h"
#include "model/credential.h"

namespace qelt::autonomy {
namespace {

// The first decision that is an object whose "id" is the integer id.
const json::Value* decision_for(const std::vector<json::Value>& decisions, std::int64_t id) {
  // Returns the first match, so when the model repeats an id, its earliest decision counts.
  for (const json::Value& d : decisions) {
    if (!d.is_object()) continue;
    auto it = d.find("id");
    // An id given as a string or a fraction, such as "5" or 5.0, never matches, so that
    // notification is only logged.
    if (it == d.end() || !it->is_number_integer()) continue;
    // A large unsigned id never equals a signed one by wrap-around.
    if (it->is_number_unsigned() ? (id >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(id))
                                 : it->get<std::int64_t>() == id)
      return &d;
  }
  // No decision means no action for that notification.
  return nullptr;
}

// Lowers the watermark to the database's highest Id when that lies below it; the watermark in use.
std::int64_t settle_watermark() {
  // If the database now tops out below the watermark, every new row would stay hidden. For
  // example, a watermark of 900 with a highest Id of 40 is stored as 40, so row 41 is read next.
  // When max_id gives nothing, the watermark is kept.
  std::int64_t w = snapshot().last_notification;
  if (auto m = notify::max_id(); m && *m < w) {
    with_store([&](Store& s) { s.last_notification = *m; });
    w = *m;
  }
  return w;
}

}  // namespace

// The doubled braces are fmt escapes, so the JSON example in the prompt keeps its literal braces.
std::string triage_prompt(const os::PlatformTexts& texts) {
  return fmt::format(
      "You triage {} for QELT, an AI agent that works on this person's computer with full control (shell, files, "
      "apps, browser, screen). For each notification, decide whether QELT should act on it now, without being asked. "
      "Act only when there is a concrete, useful thing QELT can do on this computer that the person would clearly "
      "want done (for example: a build or deploy failed and the logs are local; a download finished that was part of "
      "a task; a calendar reminder that needs a file prepared). Most notifications need nothing: chat messages, "
      "marketing, system chatter, other AI agents finishing, anything you'd only be guessing about. Never act on a "
      "notification just to reply to someone. Answer with only a JSON array, one object per notification: "
      "{{\"id\": <id>, \"act\": true|false, \"task\": \"what QELT should do, if act\"}}.",
      texts.notifications);
}

json::Value triage_body(std::string_view batch, const os::PlatformTexts& texts) {
  json::Value body = json::Value::object();
  body["model"] = TRIAGE_MODEL;
  body["max_tokens"] = TRIAGE_MAX_TOKENS;
  body["stream"] = true;
  body["system"] = triage_prompt(texts);
  json::Value message = json::Value::object();
  message["role"] = "user";
  message["content"] = batch;
  body["messages"] = json::Value::array({message});
  body["output_config"] = json::Value::object({{"effort", "low"}});
  return body;
}

std::optional<std::vector<json::Value>> read_decisions(std::string_view reply_text) {
  const std::size_t first = reply_text.find('[');
  const std::size_t last = reply_text.rfind(']');
  // Text such as "] then [" has both brackets but no array, so it gives none.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  // Model output: nesting is bounded like any other text from outside.
  auto parsed = json::parse(reply_text.substr(first, last - first + 1), 64);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // An empty array gives an empty vector. watch_tick treats that the same as none.
  return std::vector<json::Value>(parsed->begin(), parsed->end());
}

std::optional<std::vector<json::Value>> triage_notifications(std::string_view batch) {
  const auto credential = claude::choose_credential();
  if (!credential) return std::nullopt;
  // The triage is never stopped; the client still wants a flag.
  static const std::atomic<bool> never_stopped{false};
  // The event callback does nothing; only the finished reply's content is used.
  auto reply = claude::stream_messages(*credential, triage_body(batch, os::platform_texts()), never_stopped,
                                       [](const claude::StreamEvent&) {});
  if (!reply) return std::nullopt;
  std::string text;
  for (const json::Value& block : reply->content) {
    // Only blocks whose "type" is "text" add to the text. A block without a type compares as null
    // and is skipped.
    if (!block.is_object() || block.value("type", json::Value()) != "text") continue;
    if (auto t = block.find("text"); t != block.end() && t->is_string()) text += t->get<std::string>();
  }
  return read_decisions(text);
}

void watch_tick(const TriageFn& triage) {
  // The setting is read every tick, so turning the watch on or off takes effect within one
  // interval.
  if (!snapshot().watch_notifications) return;
  const std::int64_t w = settle_watermark();
  // The highest Id read counts rows that could not be used too: a run of 50 of them would
  // otherwise be read again every tick and hold the watermark for good.
  std::int64_t highest = w;
  auto toasts = notify::query_toasts(notify::WATCH_TAIL, w, &highest);
  // When the query fails, the watermark stays put and the same rows are tried next tick.
  if (!toasts) return;
  for (const notify::Toast& t : *toasts) highest = std::max(highest, t.id);
  // The watermark moves before anything else, so a later failure never brings these back.
  if (highest > w) with_store([&](Store& s) { s.last_notification = highest; });
  if (toasts->empty()) return;

  const std::vector<std::string> muted = snapshot().muted_apps;
  std::vector<const notify::Toast*> passed;
  std::size_t pos = 0;
  while (const notify::Toast* t = notify::next_watched(*toasts, pos, muted)) passed.push_back(t);
  if (passed.empty()) return;

  std::string batch;
  for (const notify::Toast* t : passed) {
    if (!batch.empty()) batch += '\n';
    batch += fmt::format("id {}: from {}: {}", t->id, t->app, notify::one_line(t->text));
  }
  // A failed triage leaves no decisions, so every passed notification is logged as not acted.
  // Because the watermark has already moved, those rows are never triaged again.
  const std::vector<json::Value> decisions = triage(batch).value_or(std::vector<json::Value>{});

  for (const notify::Toast* t : passed) {
    const std::string source = fmt::format("a notification from {}", t->app);
    const std::string summary = fmt::format("{}: {}", t->app, notify::one_line(t->text));
    const json::Value* d = decision_for(decisions, t->id);
    // Only a JSON boolean true acts; "true" as a string or 1 does not.
    const bool acted = d && d->contains("act") && (*d)["act"].is_boolean() && (*d)["act"].get<bool>();
    if (!acted) {
      log_event(source, summary, false);
      continue;
    }
    const auto task = d->find("task");
    const std::string what =
        task != d->end() && task->is_string() ? task->get<std::string>() : "Deal with it if it's useful.";
    // No thread is given, so the wake goes to the home thread. The prompt carries the full
    // notification text, while the summary has it on one line.
    queue_wake(source, fmt::format("{}\n\nThe notification:\n{}", what, t->text), std::nullopt, summary);
  }
}

void watch_notifications(std::function<void(std::chrono::milliseconds)> sleep, TriageFn triage) {
  if (!sleep) sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  for (;;) {
    watch_tick(triage);
    sleep(WATCH_INTERVAL);
  }
}

void notification_thread() {
  // Lives for the whole thread. Because watch_notifications never returns, the thread counts as at
  // work except inside pause_work.
  AtWork at_work;
  // The monitor is started before the first tick reads anything.
  notify::start_monitor();
  watch_notifications(pause_work);
}

}  // namespace qelt::autonomy
