// The notification watch: every 20 seconds it reads the notifications that arrived since its
// watermark, asks a small model which of them call for action (the triage), wakes the agent for
// those and logs the rest.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "os/platform_text.h"

namespace qelt::autonomy {

// The model the triage asks, and its output limit.
inline constexpr std::string_view TRIAGE_MODEL = "claude-haiku-5-5";
inline constexpr int TRIAGE_MAX_TOKENS = 2000;

// The triage's instructions, with the platform's word for its notifications.
std::string triage_prompt(const os::PlatformTexts& texts);

// The triage request's body for a batch ("id {}: from {}: {}" lines).
json::Value triage_body(std::string_view batch, const os::PlatformTexts& texts);

// The decisions in a reply's text: the elements of the JSON array from its first "[" to its last
// "]"; none when there is no such array.
std::optional<std::vector<json::Value>> read_decisions(std::string_view reply_text);

// Asks the model about a batch; none when there is no credential (nothing is sent), the request
// failed or the reply held no usable array.
std::optional<std::vector<json::Value>> triage_notifications(std::string_view batch);

using TriageFn = std::function<std::optional<std::vector<json::Value>>(std::string_view batch)>;

// One tick of the watch: moves the watermark, reads at most 50 new notifications, asks the
// triage about those worth it, wakes for the acted ones and logs the others.
void watch_tick(const TriageFn& triage = triage_notifications);

// The watch's pause between ticks.
inline constexpr std::chrono::seconds WATCH_INTERVAL{20};

// For ever: a tick, then `sleep` of 20 s (a real sleep when empty).
[[noreturn]] void watch_notifications(std::function<void(std::chrono::milliseconds)> sleep = {},
                                      TriageFn triage = triage_notifications);

}  // namespace qelt::autonomy
