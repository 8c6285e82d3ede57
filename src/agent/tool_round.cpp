// The tool round: the gate, the batches of calls, the results message with its spend meter,
// and the decision whether the turn goes on.
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent/tool_round.h"
#include "agent/live_stream.h"
#include "os/fault.h"
#include "tools/dispatch/tool_table.h"
#include "tools/dispatch/tools.h"

namespace qelt::agent {
namespace {

using Slots = std::vector<std::optional<ToolResult>>;

// Runs the batch [first, first + count): one call on this thread, more on one thread each.
void run_batch(const ToolRound& round, std::size_t first, std::size_t count, Slots& slots) {
  // Dereferenced without a check, so any round that runs calls needs a stop flag in its gate.
  const std::atomic<bool>& stop = *round.gate.stop;
  // A lone call runs on the calling thread, with no thread to start.
  if (count == 1) {
    const claude::ToolCall& c = round.calls[first];
    slots[first] = tools::run_tool(c.name, c.input, round.workdir, stop, std::string(round.thread_id));
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(count);
  // Each thread writes only its own slot i, so the slots need no lock; a failed thread start is
  // handed to QELT_FAULT.
  try {
    for (std::size_t i = first; i < first + count; ++i) {
      const claude::ToolCall& c = round.calls[i];
      workers.emplace_back(tools::run_call_thread, c.name, c.input, round.workdir, std::cref(stop),
                           std::optional<std::string>(round.thread_id), std::ref(slots[i]));
    }
  } catch (const std::system_error& e) {
    QELT_FAULT(fmt::format("couldn't start a tool thread: {}", e.what()));
  }
  // Every started thread is joined before apply_batch reads the slots.
  for (std::thread& w : workers) w.join();
}

// Sets status, summary and detail of every tool row of the call.
void update_rows(Thread& thread, std::string_view call_id, const ToolResult& r, bool only_running) {
  // With only_running, rows that are already settled keep their values, so the final pass reaches
  // only rows that no batch updated, such as those of refused calls.
  for (SharedItem& it : thread.items) {
    auto* seen = std::get_if<item::Tool>(&*it);
    if (!seen || seen->id != call_id) continue;
    if (only_running && seen->status != ToolStatus::Running) continue;
    auto& tool = std::get<item::Tool>(it.edit());
    tool.status = r.is_error ? ToolStatus::Failed : ToolStatus::Done;
    tool.summary = r.summary;
    tool.detail = r.detail;
  }
}

void apply_batch(SharedState& shared, const ToolRound& round, std::size_t first, std::size_t count, Slots& slots) {
  // One update per batch adds the captures, extra spend and rows, then resets the activity to
  // "Thinking", even when the thread is gone.
  shared.update(round.window, [&](SharedState& s) {
    if (Thread* thread = s.find_thread(round.thread_id)) {
      for (std::size_t i = first; i < first + count; ++i) {
        const ToolResult& r = *slots[i];
        if (r.capture) thread->captures.push_back(*r.capture);
        thread->usage.extra_usd += r.extra_usd;
        update_rows(*thread, round.calls[i].id, r, false);
      }
    }
    s.activity = "Thinking";
  });
}

json::Value results_content(const ToolRound& round, const Slots& slots) {
  json::Value content = json::Value::array();
  // One tool_result block per call, in call order, refusals included; every slot is filled by the
  // time this runs.
  for (std::size_t i = 0; i < round.calls.size(); ++i) content.push_back(slots[i]->tool_result_block(round.calls[i].id));
  return content;
}

}  // namespace

// For example, turns_usd of 0 with output tokens present is estimated at DEFAULT_PRICES; with zero
// output, only extra_usd counts.
double thread_spend(const Usage& u) {
  double turns = u.turns_usd;
  // Older threads recorded no spend: estimated at the prices of a model not named otherwise.
  if (turns == 0.0 && u.output != 0)
    turns = claude::tokens_cost(claude::DEFAULT_PRICES, u.input, u.output, u.cache_read, u.cache_write);
  return turns + u.extra_usd;
}

std::string spend_meter(double request_spend, double budget, double thread_spend_now, std::uint64_t context,
                        std::string_view model) {
  // The next round re-reads the context from the cache.
  double next_round = claude::tokens_cost(claude::prices_for(model, context), 0, 0, context, 0) + 0.02;
  std::string_view warning;
  // With a budget of 0.50, a spend of 0.35 or more says "start wrapping up", and 0.50 or more says
  // the budget is used up.
  if (request_spend >= budget)
    warning = " The budget is used up: stop exploring and polishing now, make only the fixes that matter, and report back.";
  else if (request_spend >= 0.7 * budget)
    warning = " Most of the budget is gone: start wrapping up.";
  // context / 1000 is integer division, so 12,345 tokens show as "12k".
  return fmt::format(
      "[Spend meter: this request has cost ${:.2f} of its ${:.2f} budget (${:.2f} for the whole thread). Every "
      "further round re-reads the thread, now about {}k tokens, for about ${:.2f}.{}]",
      request_spend, budget, thread_spend_now, context / 1000, next_round, warning);
}

std::string pause_notice(double request_spend, double budget) {
  return fmt::format("Paused at ${:.2f}, past this request's ${:.2f} budget. Reply to let it carry on.", request_spend,
                     budget);
}

RoundEnd run_tool_round(SharedState& shared, const ToolRound& round) {
  const std::size_t n = round.calls.size();
  Slots slots(n);
  std::size_t i = 0;
  // A refused call takes its refusal as its result and runs alone. Otherwise neighbouring calls
  // join the batch while they are parallel-safe and pass the gate. If A, B and D are parallel-safe
  // and C is not, calls A, B, C, D run as [A, B], then [C], then [D].
  while (i < n) {
    const claude::ToolCall& call = round.calls[i];
    if (auto refusal = check_tool_call(round.gate, call.name, call.id)) {
      slots[i] = std::move(*refusal);
      ++i;
      continue;
    }
    std::size_t count = 1;
    if (tools::is_parallel_safe(call.name))
      while (i + count < n) {
        const claude::ToolCall& next = round.calls[i + count];
        if (!tools::is_parallel_safe(next.name) || check_tool_call(round.gate, next.name, next.id)) break;
        ++count;
      }
    // For example, a batch of three shows "Running 3 at once".
    std::string activity = count == 1 ? label_activity(call.name) : fmt::format("Running {} at once", count);
    shared.update(round.window, [&](SharedState& s) { s.activity = std::move(activity); });
    run_batch(round, i, count, slots);
    apply_batch(shared, round, i, count, slots);
    i += count;
  }

  // Settles the rows still Running, which are the refused calls. If the thread is gone, the turn
  // ends with no results message.
  if (!shared.update_thread(round.thread_id, round.window, false, [&](Thread& thread) {
        for (std::size_t k = 0; k < n; ++k) update_rows(thread, round.calls[k].id, *slots[k], true);
      }))
    return RoundEnd::EndTurn;

  // The results are built before the lock is taken; only the meter needs the thread's usage.
  json::Value content = results_content(round, slots);
  double request_spend = 0.0;
  // Saved with the results; the request's spend is the thread's spend now minus its spend at the
  // start. For example, 1.55 − 1.20 = 0.35.
  if (!shared.update_thread(round.thread_id, round.window, true, [&](Thread& thread) {
        double spend_now = thread_spend(thread.usage);
        request_spend = spend_now - round.spend_at_start;
        json::Value meter = json::Value::object();
        meter["type"] = "text";
        meter["text"] = spend_meter(request_spend, round.budget, spend_now, thread.usage.context, round.model);
        content.push_back(std::move(meter));
        json::Value message = json::Value::object();
        message["role"] = "user";
        message["content"] = std::move(content);
        thread.messages.push_back(std::move(message));
      }))
    return RoundEnd::EndTurn;

  // Checked only after the results message is saved, so the thread keeps a result for every call.
  if (round.gate.stop && round.gate.stop->load()) {
    shared.update_thread(round.thread_id, round.window, false,
                         [](Thread& thread) { thread.items.push_back(item::Notice{"Stopped.", false}); });
    return RoundEnd::EndTurn;
  }
  // With a budget of 0.50 the pause comes at 0.75; between 0.50 and 0.75 the turn goes on, with
  // the "used up" warning in the meter.
  if (request_spend >= 1.5 * round.budget) {
    shared.update_thread(round.thread_id, round.window, true, [&](Thread& thread) {
      thread.items.push_back(item::Notice{pause_notice(request_spend, round.budget), false});
    });
    return RoundEnd::EndTurn;
  }
  return RoundEnd::Continue;
}

}  // namespace qelt::agent
