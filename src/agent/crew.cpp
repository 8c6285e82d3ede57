/*
 * Runs delegated tasks as parallel crew workers, each one a separate model conversation on its own
 * thread, and tracks them in CREW_TABLE under its mutex. delegate_tasks clears finished rows, adds
 * one Running row per task, starts the threads and joins them all. It returns the reports in task
 * order. Each worker loops over rounds: it streams a reply, runs the calls that pass the crew
 * gate, and appends the results with a spend line. It ends on a text reply, the stop flag, a
 * failure or the round limit.
 */
#include "agent/crew.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent/call_gate.h"
#include "agent/turn_request.h"
#include "model/credential.h"
#include "base/text.h"
#include "os/fault.h"
#include "state/clock.h"
#include "tools/dispatch/tool_table.h"
#include "tools/dispatch/tools.h"

namespace qelt::crew {
namespace {

// This is the round ceiling; the last round is built text-only.
constexpr int MAX_ROUNDS = 60;

// Runs `f` on the row when it still exists.
template <class F>
void with_row(std::size_t row, F&& f) {
  std::lock_guard lock(CREW_TABLE.mutex);
  if (row < CREW_TABLE.rows.size()) f(CREW_TABLE.rows[row]);
}

}  // namespace

CrewTable CREW_TABLE;

std::string crew_prompt(const os::PlatformTexts& t) {
  return fmt::format(
      "You are on QELT's crew. QELT is an AI agent working on the person's {} computer; it split a task and gave "
      "you one part, which other workers may be doing alongside you on the same computer. You don't talk to the "
      "person, only to QELT, and only through your final message.\n"
      "\n"
      "How you work:\n"
      "- Do your part completely, with the tools you have: {}, files, code search, long-running processes, the "
      "web, and a headless browser for photographing pages. You don't have the screen, mouse or keyboard.\n"
      "- Stay in your lane. Change only the files your brief names or clearly implies; other workers may be editing "
      "other files right now. Don't stop processes you didn't start.\n"
      "- Verify what you can: run the build or tests for what you changed, check pages you built.\n"
      "- Be economical: every round re-reads your whole context. Read with search_code and find_files rather than "
      "whole folders, keep command output short, don't capture the same page twice.\n"
      "- Your final message is your report, and it is all QELT will see. Make it complete and exact, and no longer "
      "than it needs to be: what you did; what you found, with file paths and line numbers, commands, URLs, numbers "
      "and names; what you verified and how; what's not done or uncertain. No pleasantries.",
      t.os_name, t.shell_name);
}

std::string_view tool_phrase(std::string_view n) { return tools::registry().crew_phrase(n); }

// Only the start of a tool-use block changes the row's activity, to the registry's crew phrase for
// that tool. All other stream events are ignored.
void phrase_activity(std::size_t row, const claude::StreamEvent& event) {
  const auto* start = std::get_if<claude::BlockStart>(&event);
  if (!start || (start->type != "tool_use" && start->type != "server_tool_use")) return;
  std::string_view phrase = tool_phrase(start->name.value_or(""));
  with_row(row, [&](CrewEntry& e) { e.activity = phrase; });
}

CrewReport run_worker(std::size_t row, const std::string& title, const std::string& brief,
                      const std::string& background, const std::filesystem::path& workdir,
                      const std::string& credential, const Settings& settings, double budget,
                      const std::atomic<bool>& stop, const std::optional<std::string>& thread) {
  const std::string now = clock::format_local_time(static_cast<std::int64_t>(clock::read_now_ms()));
  const auto& texts = os::platform_texts();
  const std::string system =
      fmt::format("{}\n\nThis computer: {}. Working folder: {}. Today: {}.", crew_prompt(texts), texts.os_name,
                  workdir.string(), now);
  // A blank background leaves out the shared section, so the first message holds only the title
  // and brief.
  const std::string first = text::trim(background).empty()
                                ? fmt::format("Your part: {}\n\n{}", title, brief)
                                : fmt::format("Background from QELT, shared with the whole crew:\n{}\n\nYour part: {}\n\n{}",
                                              background, title, brief);
  json::Value messages = json::Value::array();
  messages.push_back(json::Value{{"role", "user"}, {"content", json::Value::array({ToolResult::text_block(first)})}});

  json::Value tool_list = tools::crew_tool_definitions(tools::crew_tools(), tools::server_tools(settings.model));

  // The fields are title, report text, spend, call count and done.
  CrewReport report{title, "", 0.0, 0, false};
  bool over_budget = false;
  // Every exit sets the text and returns the running totals, so a stopped or failed worker still
  // reports its spend and call count.
  auto end_with = [&](std::string text) {
    report.report = std::move(text);
    return report;
  };

  for (int r = 0; r < MAX_ROUNDS; ++r) {
    if (stop.load()) return end_with("Stopped by the person before finishing.");

    // Once the spend is over budget, or on the last round, the request is built text-only.
    const bool text_only = r == MAX_ROUNDS - 1 || over_budget;
    json::Value body =
        agent::build_request(agent::CREW_REQUEST, {settings.model, settings.effort, system, messages, tool_list, text_only});

    with_row(row, [](CrewEntry& e) { e.activity = "Thinking"; });
    auto reply = claude::stream_messages(credential, body, stop,
                                         [row](const claude::StreamEvent& ev) { phrase_activity(row, ev); });
    if (!reply) return end_with(fmt::format("The worker's request failed: {}", reply.error().describe()));

    report.spend += claude::compute_request_cost(settings.model, reply->usage);
    with_row(row, [&](CrewEntry& e) { e.spend = report.spend; });
    messages.push_back(json::Value{{"role", "assistant"}, {"content", reply->content}});

    std::vector<claude::ToolCall> calls = claude::tool_uses_of(reply->content);

    const std::string& why = reply->stop_reason;
    // pause_turn sends the messages back as they are so the reply can continue, except on the last
    // round.
    if (why == "pause_turn") {
      if (r < MAX_ROUNDS - 1) continue;
      return end_with("The worker ran out of rounds before reporting.");
    }
    // Any stop reason other than tool_use or max_tokens, or a reply with no calls, ends the worker
    // with its text. Empty text counts as not done.
    if ((why != "tool_use" && why != "max_tokens") || calls.empty()) {
      std::string text = claude::text_of(reply->content);
      if (text::trim(text).empty()) return end_with("The worker finished without a report.");
      report.done = true;
      return end_with(std::move(text));
    }

    // The stop flag is left out: a worker checks it between rounds, not between calls.
    const agent::GateContext gate{nullptr, why, reply->unparsed_inputs, settings.mode, &agent::CREW_GATE};
    json::Value results = json::Value::array();
    for (const auto& call : calls) {
      ++report.calls;
      with_row(row, [&](CrewEntry& e) { e.calls = report.calls; });
      // A refused call still gets a result block with its id, so each call in the reply is
      // answered.
      if (auto refusal = agent::check_tool_call(gate, call.name, call.id)) {
        results.push_back(refusal->tool_result_block(call.id));
        continue;
      }
      ToolResult res = tools::run_tool(call.name, call.input, workdir, stop, thread);
      // A tool's extra cost counts toward the budget alongside the model cost.
      report.spend += res.extra_usd;
      results.push_back(res.tool_result_block(call.id));
    }
    std::string spend_line;
    // The budget is checked only after a whole round, so spend can pass it. For example, a budget
    // of 0.50 with spend at 0.52 gives the used-up line and a text-only next round.
    if (report.spend >= budget) {
      over_budget = true;
      spend_line = fmt::format("[Spend: ${:.3f} of your ${:.2f}. Your budget is used up: stop now and write your "
                               "report with what you have.]",
                               report.spend, budget);
    } else {
      spend_line = fmt::format("[Spend: ${:.3f} of your ${:.2f}.]", report.spend, budget);
    }
    results.push_back(ToolResult::text_block(spend_line));
    messages.push_back(json::Value{{"role", "user"}, {"content", std::move(results)}});
    // Results from the last round have no round left to read them, so the worker ends here.
    if (r == MAX_ROUNDS - 1) return end_with("The worker ran out of rounds before reporting.");
  }
  return end_with("The worker ran out of rounds before reporting.");
}

// The row shows Done only when the worker reported; every other ending shows Stopped.
CrewReport run_worker_thread(WorkerStart start) {
  CrewReport r = run_worker(start.row, start.task.title, start.task.brief, *start.background, *start.workdir,
                            start.credential, start.settings, start.budget, *start.stop, *start.thread);
  with_row(start.row, [&](CrewEntry& e) {
    e.state = r.done ? CrewState::Done : CrewState::Stopped;
    e.activity = r.done ? "Done" : "Stopped";
    e.finished = clock::read_now_ms();
  });
  return r;
}

std::vector<CrewReport> delegate_tasks(const std::vector<CrewTask>& tasks, const std::string& background,
                                       const std::filesystem::path& workdir, double budget,
                                       const std::atomic<bool>& stop, const std::optional<std::string>& thread) {
  const Settings settings = Settings::load();
  auto credential = claude::choose_credential();
  // Without a credential, no rows or threads are made, and each task reports "No API key.".
  if (!credential) {
    std::vector<CrewReport> out;
    for (const auto& t : tasks) out.push_back({t.title, "No API key.", 0.0, 0, false});
    return out;
  }
  std::size_t first_row = 0;
  {
    std::lock_guard lock(CREW_TABLE.mutex);
    // Rows that are no longer running are cleared, and new rows are appended, so first_row + i is
    // task i's row.
    std::erase_if(CREW_TABLE.rows, [](const CrewEntry& e) { return e.state != CrewState::Running; });
    first_row = CREW_TABLE.rows.size();
    for (const auto& t : tasks)
      CREW_TABLE.rows.push_back({t.title, "Starting", 0.0, clock::read_now_ms(), 0, 0, CrewState::Running});
  }
  std::vector<CrewReport> reports(tasks.size());
  std::vector<std::thread> workers;
  workers.reserve(tasks.size());
  try {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      // The background, folder, stop flag and thread are passed as pointers to the caller's
      // objects, which stay valid because every worker is joined before this returns.
      WorkerStart start{tasks[i], first_row + i, *credential, settings, &background, &workdir, budget, &stop, &thread};
      // Each thread writes only its own slot in reports.
      workers.emplace_back([&reports, i, start = std::move(start)]() mutable {
        reports[i] = run_worker_thread(std::move(start));
      });
    }
  } catch (const std::system_error& e) {
    // A thread that cannot start is reported through QELT_FAULT.
    QELT_FAULT(fmt::format("couldn't start a crew worker: {}", e.what()));
  }
  for (auto& w : workers) w.join();
  return reports;
}

}  // namespace qelt::crew
