// The crew: up to four worker agents that each take one part of a task, run side by side with
// their own conversation, the crew's tools and a share of the budget, and report back.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/claude.h"
#include "agent/crew_types.h"
#include "os/platform_text.h"
#include "state/settings.h"

namespace qelt::crew {

enum class CrewState : std::uint8_t { Running = 0, Done = 1, Stopped = 2 };

// One row of the crew table, as the views show it.
struct CrewEntry {
  std::string title;
  std::string activity;  // "Starting", "Thinking", a tool phrase, "Done" or "Stopped"
  double spend = 0.0;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;  // 0 while the worker runs
  std::int32_t calls = 0;
  CrewState state = CrewState::Running;
};

struct CrewTable {
  std::mutex mutex;
  std::vector<CrewEntry> rows;  // guarded by mutex
};

// The process-wide crew table. Its lock is held only for short updates.
extern CrewTable CREW_TABLE;

// The worker's system prompt, with the platform's words for the computer and its shell.
std::string crew_prompt(const os::PlatformTexts& texts = os::platform_texts());

// Runs one worker per task at once and waits for all; one report per task, in task order.
// Without a credential no worker starts and every report is "No API key.". The workers' tool
// calls are made for `thread`, the delegating thread (none outside a thread).
std::vector<CrewReport> delegate_tasks(const std::vector<CrewTask>& tasks, const std::string& background,
                                       const std::filesystem::path& workdir, double budget,
                                       const std::atomic<bool>& stop, const std::optional<std::string>& thread);

// What one worker thread receives: its task and row, its own copies of the credential and the
// settings, and, borrowed from the delegate call (which outlives the thread), the background,
// the working folder, the worker budget, the turn's stop flag and the delegating thread's id.
struct WorkerStart {
  CrewTask task;
  std::size_t row = 0;
  std::string credential;
  Settings settings;
  const std::string* background = nullptr;
  const std::filesystem::path* workdir = nullptr;
  double budget = 0.0;
  const std::atomic<bool>* stop = nullptr;
  const std::optional<std::string>* thread = nullptr;
};

// The body of one worker thread: runs the worker, then marks its row Done (the worker reported)
// or Stopped, with the time it ended.
CrewReport run_worker_thread(WorkerStart start);

// A worker's request loop: at most 60 rounds, the crew's tools, the worker budget.
CrewReport run_worker(std::size_t row, const std::string& title, const std::string& brief,
                      const std::string& background, const std::filesystem::path& workdir,
                      const std::string& credential, const Settings& settings, double budget,
                      const std::atomic<bool>& stop, const std::optional<std::string>& thread);

// Sets the row's activity from a tool block that starts streaming; other events are ignored.
void phrase_activity(std::size_t row, const claude::StreamEvent& event);

// The phrase shown while a worker uses a tool.
std::string_view tool_phrase(std::string_view tool_name);

}  // namespace qelt::crew
