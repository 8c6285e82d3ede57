// Progress of the install and uninstall jobs: each step is reported when it begins and when it
// ends, either into the record the setup window draws from or as one console line per step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::setup {

enum class StepStatus : std::uint8_t { Running = 0, Done = 1, Partly = 2, Failed = 3 };

// The word a step's status shows: empty for Running.
std::string_view status_word(StepStatus status);

// One line of the progress list.
struct Step {
  std::string title;
  std::string detail;  // empty until the step ends
  StepStatus status = StepStatus::Running;
};

// A job's outcome: ok, or the error text of the step that stopped it.
using JobResult = std::expected<void, std::string>;

// What the setup window and its worker share; every access holds `mutex`.
struct Progress {
  std::mutex mutex;
  std::vector<Step> steps;           // in the order the steps began
  std::optional<JobResult> result;   // none until the job has ended
};

// The two operations every job reports through. A job ends each step before the next begins.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void begin_step(std::string_view title) = 0;
  virtual void end_step(StepStatus status, std::string_view detail) = 0;
};

// Records the steps in the shared Progress and wakes the window after each change.
class ProgressReporter final : public Reporter {
 public:
  // `wake` may be empty: then nothing is woken.
  ProgressReporter(std::shared_ptr<Progress> progress, std::function<void()> wake)
      : progress_(std::move(progress)), wake_(std::move(wake)) {}
  void begin_step(std::string_view title) override;
  // Updates the last step; with no step yet nothing changes, and the window is still woken.
  void end_step(StepStatus status, std::string_view detail) override;

 private:
  void wake() const;
  std::shared_ptr<Progress> progress_;
  std::function<void()> wake_;
};

// Prints "{title}… " when a step begins (flushed, so it shows while the step runs) and the status
// word, with the detail in parentheses when there is one, and a line break when it ends.
class ConsoleReporter final : public Reporter {
 public:
  explicit ConsoleReporter(std::FILE* out = stdout) : out_(out) {}
  void begin_step(std::string_view title) override;
  void end_step(StepStatus status, std::string_view detail) override;

 private:
  std::FILE* out_;
};

}  // namespace qelt::setup
