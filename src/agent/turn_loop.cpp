// The turn loop: the rounds of one turn on the agent thread, and the end of the turn.
#include <cmath>

#include <fmt/format.h>

#include "agent/condense.h"
#include "agent/tool_round.h"
#include "agent/turn_loop.h"
#include "agent/turn_start.h"
#include "agent/live_stream.h"
#include "agent/turn_request.h"
#include "base/text.h"
#include "state/clock.h"

namespace qelt::agent {
namespace {

// A usage count: a whole non-negative number, else 0.
std::uint64_t count_of(const json::Value& usage, std::string_view key) {
  return json::count_member(usage, key).value_or(0);
}

void add_usage(Usage& u, const json::Value& usage, std::string_view model) {
  u.input += count_of(usage, "input_tokens");
  u.output += count_of(usage, "output_tokens");
  u.cache_read += count_of(usage, "cache_read_input_tokens");
  u.cache_write += count_of(usage, "cache_creation_input_tokens");
  if (usage.is_object())
    if (auto s = usage.find("server_tool_use"); s != usage.end()) u.searches += count_of(*s, "web_search_requests");
  u.turns_usd += claude::compute_request_cost(model, usage);
  u.context = count_of(usage, "input_tokens") + count_of(usage, "cache_read_input_tokens") +
              count_of(usage, "cache_creation_input_tokens");
}

void set_activity(SharedState& shared, WindowHandle window, std::string text) {
  shared.update(window, [&](SharedState& s) { s.activity = std::move(text); });
}

// Condenses before the round when the thread's context has grown past the limit.
void condense_if_needed(SharedState& shared, WindowHandle window, std::string_view thread_id,
                        std::string_view credential, const Settings& settings, std::uint64_t limit,
                        const std::atomic<bool>& stop) {
  {
    std::lock_guard guard(shared.mutex);
    Thread* thread = shared.find_thread(thread_id);
    if (!thread || thread->usage.context <= limit || thread->messages.size() < 5) return;
  }
  set_activity(shared, window, "Condensing the conversation");
  if (auto error = condense_thread(shared, window, credential, thread_id, settings.model, stop))
    shared.update_thread(thread_id, window, false, [&](Thread& thread) {
      thread.items.push_back(
          item::Notice{fmt::format("Couldn't condense the conversation ({}); carrying on in full.", *error), false});
    });
}

// Records a failed request: running tool rows fail, and the error's notice ends the turn.
void record_failure(SharedState& shared, WindowHandle window, std::string_view thread_id,
                    const claude::ApiError& error) {
  shared.update_thread(thread_id, window, false, [&](Thread& thread) {
    for (SharedItem& it : thread.items)
      if (auto* tool = std::get_if<item::Tool>(&*it); tool && tool->status == ToolStatus::Running)
        std::get<item::Tool>(it.edit()).status = ToolStatus::Failed;
    bool stopped = error.kind == claude::ApiError::Kind::Stopped;
    thread.items.push_back(item::Notice{stopped ? std::string("Stopped.") : error.describe(), !stopped});
  });
}

// Appends the reply to the thread, adds its usage and the rows' descriptions, and saves.
// False when the thread is gone.
bool record_reply(SharedState& shared, WindowHandle window, std::string_view thread_id,
                  const claude::StreamedReply& reply, bool has_calls, std::string_view model) {
  // The message and the rows' descriptions are made before the lock is taken.
  json::Value message = json::Value::object();
  message["role"] = "assistant";
  message["content"] = reply.content;
  std::vector<std::pair<std::string, std::string>> whats;
  std::size_t pos = 0;
  while (auto call = claude::take_next_tool_block(reply.content, pos))
    whats.emplace_back(call->id, describe_call(call->name, call->input));
  return shared.update_thread(thread_id, window, true, [&](Thread& thread) {
    thread.messages.push_back(std::move(message));
    add_usage(thread.usage, reply.usage, model);
    for (const auto& [id, what] : whats)
      for (SharedItem& it : thread.items)
        if (auto* tool = std::get_if<item::Tool>(&*it); tool && tool->id == id)
          std::get<item::Tool>(it.edit()).what = what;
    if (reply.stop_reason == "refusal")
      thread.items.push_back(item::Notice{"The model declined this request.", true});
    else if (reply.stop_reason == "max_tokens" && !has_calls)
      thread.items.push_back(item::Notice{"The reply hit its length limit and was cut off.", true});
  });
}

// An older thread has token counts but no recorded spend, so its spend is an estimate. The
// first reply of a turn would replace that estimate by the reply's cost alone, and the turn's
// spend (now minus start) would come out too low, even negative. Recording the estimate as the
// turns' spend keeps the thread's spend continuous.
void settle_estimated_spend(Usage& usage) {
  if (usage.turns_usd == 0.0 && usage.output != 0) usage.turns_usd = thread_spend(usage) - usage.extra_usd;
}

}  // namespace

double turn_budget(const Settings& settings) {
  double b = settings.budget_usd;
  return std::isnan(b) || b < 0.5 ? 0.5 : b;
}

std::uint64_t condense_limit(const Settings& settings) {
  return settings.compact_at < 20000 ? 20000 : settings.compact_at;
}

void request_stop(SharedState& shared) {
  std::lock_guard guard(shared.mutex);
  shared.stop->store(true);
}

void run_turn(SharedState& shared, WindowHandle window, std::string_view thread_id, std::string_view credential,
              const Settings& settings) {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard guard(shared.mutex);
    stop = shared.stop;
  }
  double spend_at_start = 0.0;
  shared.update_thread(thread_id, window, false, [&](Thread& thread) {
    settle_estimated_spend(thread.usage);
    spend_at_start = thread_spend(thread.usage);
  });
  const double budget = turn_budget(settings);
  const std::uint64_t limit = condense_limit(settings);

  for (std::uint32_t round = 0;; ++round) {
    condense_if_needed(shared, window, thread_id, credential, settings, limit, *stop);

    // Under the lock only a copy of the thread whose messages are shared; the body is built
    // after the lock is released.
    std::optional<Thread> snapshot;
    {
      std::lock_guard guard(shared.mutex);
      if (Thread* thread = shared.find_thread(thread_id)) snapshot = *thread;
    }
    if (!snapshot) return;
    json::Value body = build_turn_request(*snapshot, settings, read_host_facts());
    std::filesystem::path workdir = snapshot->workdir;
    snapshot.reset();

    BlockMap blocks;
    auto on_event = [&](const claude::StreamEvent& e) { apply_stream_event(shared, thread_id, blocks, window, e); };
    auto result = claude::stream_messages(credential, body, *stop, on_event);
    if (!result) {
      record_failure(shared, window, thread_id, result.error());
      return;
    }
    const claude::StreamedReply& reply = *result;
    std::vector<claude::ToolCall> calls = claude::tool_uses_of(reply.content);
    if (!record_reply(shared, window, thread_id, reply, !calls.empty(), settings.model)) return;

    const bool last_round = round + 1 >= MAX_ROUNDS;
    if (reply.stop_reason == "pause_turn") {
      if (last_round) return;
      continue;
    }
    if ((reply.stop_reason != "tool_use" && reply.stop_reason != "max_tokens") || calls.empty()) return;

    ToolRound tool_round{thread_id,
                         window,
                         std::move(calls),
                         GateContext{stop.get(), reply.stop_reason, reply.unparsed_inputs, settings.mode},
                         std::move(workdir),
                         spend_at_start,
                         budget,
                         settings.model};
    if (run_tool_round(shared, tool_round) == RoundEnd::EndTurn || last_round) return;
  }
}

void run_turn_thread(TurnStart start) {
  run_turn(*start.shared, start.window, start.thread_id, start.credential, start.settings);
  // The file is written before the slot is freed, so whoever sees the turn over finds it saved.
  start.shared->update_thread(start.thread_id, start.window, true,
                              [](Thread& thread) { thread.updated = clock::read_now_ms(); });
  start.shared->update(start.window, [](SharedState& s) {
    s.running.reset();
    s.activity.clear();
  });
}

std::string cut_first_line(std::string_view text) {
  return std::string(text::take_chars(first_line(text), 140));
}

}  // namespace qelt::agent
