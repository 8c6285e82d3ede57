// The DevTools commands and their replies, over the connection of devtools.cpp.
#include "design/devtools.h"

#include "base/base64.h"

#include <fmt/format.h>

#include <algorithm>

namespace qelt::design {

using json::Value;

namespace {

// Used for the emulation commands; the longer limit below serves navigation, scripts and
// screenshots, which can take much longer on heavy pages.
constexpr unsigned SHORT_TIMEOUT_S = 10;
constexpr unsigned LONG_TIMEOUT_S = 30;

// Whether a message is the reply to the command with this id: its "id" must be an unsigned
// integer (not negative, not a fraction) equal to it.
bool is_reply(const Value& message, std::uint64_t id) {
  if (!message.is_object()) return false;
  auto it = message.find("id");
  // A reply to an earlier command that timed out carries a smaller id, so it fails this test and
  // is handed to note_event instead.
  return it != message.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == id;
}

// The text member of an object, or nothing.
const std::string* text_at(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Unlike text_at, this accepts a member of any type; the pointer stays valid only while `v` lives.
const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

// The deadline is checked before the stop flag, so a wait of 0 ms succeeds even when stopped.
// Sleeping in 50 ms steps means a stop is noticed within about 50 ms and the wait can overshoot by
// as much; 1200 ms takes about 24 steps.
std::expected<void, std::string> wait_ms(std::uint64_t ms, const std::atomic<bool>& stop, const Waits& waits) {
  const auto deadline = waits.now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (waits.now() >= deadline) return {};
    if (stop.load()) return std::unexpected(std::string(STOPPED));
    waits.sleep(std::chrono::milliseconds(50));
  }
}

const std::string& scroll_through_script() {
  // Built once on first use. The doubled braces are literal braces in the format, and the ids come
  // out as a quoted, comma-separated list for the script's array.
  static const std::string script = [] {
    std::string ids;
    for (auto id : BANNER_IDS) ids += fmt::format("{}'{}'", ids.empty() ? "" : ", ", id);
    // The scroll loop visits y = 0, 700, 1400 … while y stays below both the page height and 7000.
    // A 3000 px page stops at 0 through 2800, five stops with a 90 ms pause at each. Only fixed or
    // sticky elements with matching text under 1500 characters are hidden, which leaves long
    // articles that mention cookies alone. Clearing the overflow styles undoes a scroll lock set
    // inline.
    return fmt::format(
        "(async () => {{\n"
        "  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));\n"
        "  const height = () => document.documentElement.scrollHeight;\n"
        "  for (let y = 0; y < Math.min(height(), {limit}); y += {step}) {{\n"
        "    window.scrollTo(0, y);\n"
        "    await wait({pause});\n"
        "  }}\n"
        "  window.scrollTo(0, 0);\n"
        "  const banner = /{pattern}/i;\n"
        "  for (const el of document.querySelectorAll('body *')) {{\n"
        "    const position = getComputedStyle(el).position;\n"
        "    if (position !== 'fixed' && position !== 'sticky') continue;\n"
        "    const text = el.innerText || '';\n"
        "    if (banner.test(text) && text.length < {text_limit}) el.style.setProperty('display', 'none', 'important');\n"
        "  }}\n"
        "  for (const id of [{ids}]) {{\n"
        "    const el = document.getElementById(id);\n"
        "    if (el) el.style.setProperty('display', 'none', 'important');\n"
        "  }}\n"
        "  document.documentElement.style.overflow = '';\n"
        "  if (document.body) document.body.style.overflow = '';\n"
        "  await wait({settle});\n"
        "  return true;\n"
        "}})()",
        fmt::arg("limit", SCROLL_LIMIT_PX), fmt::arg("step", SCROLL_STEP_PX), fmt::arg("pause", SCROLL_PAUSE_MS),
        fmt::arg("pattern", BANNER_PATTERN), fmt::arg("text_limit", BANNER_TEXT_LIMIT), fmt::arg("ids", ids),
        fmt::arg("settle", SCROLL_SETTLE_MS));
  }();
  return script;
}

void DevToolsSession::note_event(const Value& message) {
  // Messages without a string "method" are dropped, including unparseable ones, which arrive here
  // as null.
  if (const std::string* method = text_at(message, "method")) events_.push_back(*method);
}

std::expected<Value, std::string> DevToolsSession::call(std::string_view method, Value params, unsigned timeout_s,
                                                        const std::atomic<bool>& stop) {
  // The id is taken before sending, so a failed send still uses one up.
  const std::uint64_t id = ++next_id_;
  Value command = Value::object();
  command["id"] = id;
  command["method"] = std::string(method);
  // A null `params` is sent as an empty object.
  command["params"] = params.is_null() ? Value::object() : std::move(params);
  auto text = json::write_compact(command);
  if (!text) return std::unexpected(fmt::format("The browser connection failed: {}", text.error()));
  if (auto sent = send(*text); !sent)
    return std::unexpected(fmt::format("The browser connection failed: {}", sent.error()));

  const auto start = waits_.now();
  // The stop flag is checked only after the send, so a stopped call has still issued its command.
  if (stop.load()) return std::unexpected(std::string(STOPPED));
  for (;;) {
    // Each read waits at most one read slice, so the time-out can be passed by up to one slice.
    if (waits_.now() - start > std::chrono::seconds(timeout_s))
      return std::unexpected(fmt::format("The browser didn't answer {} in {}s.", method, timeout_s));
    std::string incoming;
    switch (read_message(incoming)) {
      case Read::nothing: break;
      case Read::failed: return std::unexpected(fmt::format("The browser connection failed: {}", incoming));
      case Read::message: {
        auto parsed = json::parse(incoming);
        // Text that does not parse becomes null; it is neither a reply nor an event.
        Value message = parsed ? std::move(*parsed) : Value();
        if (is_reply(message, id)) {
          if (message.contains("error")) {
            const std::string* text = text_at(message["error"], "message");
            // The error reads "method: message", or "method: failed" when the error has no text
            // message.
            return std::unexpected(fmt::format("{}: {}", method, text ? *text : std::string("failed")));
          }
          const Value* result = member(message, "result");
          return result ? *result : Value();
        }
        note_event(message);
        break;
      }
    }
    // Checked after the read, so a reply that has already arrived is returned even when stop is
    // set.
    if (stop.load()) return std::unexpected(std::string(STOPPED));
  }
}

std::expected<Value, std::string> DevToolsSession::evaluate(std::string_view script, const std::atomic<bool>& stop) {
  Value params = Value::object();
  params["expression"] = std::string(script);
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  auto result = call("Runtime.evaluate", std::move(params), LONG_TIMEOUT_S, stop);
  if (!result) return std::unexpected(result.error());
  // The exception's description is preferred over the details' own text, and "error" is the
  // fallback when neither exists.
  if (const Value* details = member(*result, "exceptionDetails")) {
    const std::string* text = nullptr;
    if (const Value* exception = member(*details, "exception")) text = text_at(*exception, "description");
    if (!text) text = text_at(*details, "text");
    return std::unexpected(fmt::format("The page's script failed: {}", text ? *text : std::string("error")));
  }
  // The value sits at result.result.value; a script whose value has no "value" member gives null.
  if (const Value* outer = member(*result, "result"))
    if (const Value* value = member(*outer, "value")) return *value;
  return Value();
}

std::expected<std::string, std::string> DevToolsSession::screenshot(const std::atomic<bool>& stop) {
  Value params = Value::object();
  params["format"] = "png";
  auto result = call("Page.captureScreenshot", std::move(params), LONG_TIMEOUT_S, stop);
  if (!result) return std::unexpected(result.error());
  const std::string* data = text_at(*result, "data");
  // A reply without data is not an error here; the caller gets an empty string.
  if (!data) return std::string();
  auto bytes = base64::decode(*data);
  if (!bytes) return std::unexpected(std::string("The screenshot's data isn't valid base64."));
  return std::move(*bytes);
}

std::expected<void, std::string> DevToolsSession::load_page(std::string_view url, const std::atomic<bool>& stop) {
  // Clearing first keeps a load event recorded for an earlier page from ending this wait.
  events_.clear();
  Value params = Value::object();
  params["url"] = std::string(url);
  auto navigated = call("Page.navigate", std::move(params), LONG_TIMEOUT_S, stop);
  if (!navigated) return std::unexpected(navigated.error());
  if (const std::string* error = text_at(*navigated, "errorText"); error && !error->empty())
    return std::unexpected(fmt::format("The page didn't load ({}).", *error));

  // The load event; neither its absence nor a stop is an error here.
  const auto start = waits_.now();
  for (;;) {
    // The recorded events are searched before reading, because the load event may already have
    // arrived while Page.navigate was awaiting its reply.
    auto fired = std::find(events_.begin(), events_.end(), "Page.loadEventFired");
    if (fired != events_.end()) {
      // The load event and everything before it are removed; later events stay recorded.
      events_.erase(events_.begin(), fired + 1);
      break;
    }
    // A stop only ends this wait: wait_ms then sees the flag before its deadline, and the stop
    // surfaces from there as an error.
    if (stop.load()) break;
    if (waits_.now() - start > std::chrono::milliseconds(LOAD_EVENT_WAIT_MS)) break;
    std::string incoming;
    Read got = read_message(incoming);
    if (got == Read::failed) break;
    if (got == Read::message) {
      auto parsed = json::parse(incoming);
      if (parsed) note_event(*parsed);
    }
  }

  if (auto settled = wait_ms(SETTLE_AFTER_LOAD_MS, stop, waits_); !settled) return settled;
  (void)evaluate(scroll_through_script(), stop);
  return {};
}

// A desktop sets only the metrics. A phone sends three commands in order and stops at the first
// failure, leaving the earlier overrides in effect. With scale 1, screenshots come out at the CSS
// size, so 1440 by 900 gives a 1440 by 900 PNG.
std::expected<void, std::string> DevToolsSession::emulate(std::uint32_t width, std::uint32_t height, bool mobile,
                                                          const std::atomic<bool>& stop) {
  Value metrics = Value::object();
  metrics["width"] = width;
  metrics["height"] = height;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = mobile;
  if (auto r = call("Emulation.setDeviceMetricsOverride", std::move(metrics), SHORT_TIMEOUT_S, stop); !r)
    return std::unexpected(r.error());
  if (!mobile) return {};
  Value agent = Value::object();
  agent["userAgent"] = std::string(PHONE_USER_AGENT);
  if (auto r = call("Emulation.setUserAgentOverride", std::move(agent), SHORT_TIMEOUT_S, stop); !r)
    return std::unexpected(r.error());
  Value touch = Value::object();
  touch["enabled"] = true;
  touch["maxTouchPoints"] = 5;
  if (auto r = call("Emulation.setTouchEmulationEnabled", std::move(touch), SHORT_TIMEOUT_S, stop); !r)
    return std::unexpected(r.error());
  return {};
}

}  // namespace qelt::design
