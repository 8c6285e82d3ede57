/*
 * Implements the two reporters. ProgressReporter changes the shared step list under its mutex and
 * calls the wake callback only after the lock is released, so the woken window can take the lock
 * at once. ConsoleReporter prints each step to its stream and flushes it.
 */
#include "setup/progress.h"

#include <fmt/format.h>

namespace qelt::setup {

std::string_view status_word(StepStatus status) {
  switch (status) {
    case StepStatus::Done: return "done";
    case StepStatus::Partly: return "partly";
    case StepStatus::Failed: return "failed";
    case StepStatus::Running: break;
  }
  // Reached for Running and for any value outside the four enumerators.
  return "";
}

void ProgressReporter::begin_step(std::string_view title) {
  {
    std::lock_guard lock(progress_->mutex);
    progress_->steps.push_back(Step{std::string(title), {}, StepStatus::Running});
  }
  wake();
}

void ProgressReporter::end_step(StepStatus status, std::string_view detail) {
  {
    std::lock_guard lock(progress_->mutex);
    if (!progress_->steps.empty()) {
      progress_->steps.back().status = status;
      progress_->steps.back().detail = std::string(detail);
    }
  }
  wake();
}

void ProgressReporter::wake() const {
  if (wake_) wake_();
}

void ConsoleReporter::begin_step(std::string_view title) {
  fmt::print(out_, "{}\u2026 ", title);
  std::fflush(out_);
}

void ConsoleReporter::end_step(StepStatus status, std::string_view detail) {
  if (detail.empty())
    fmt::print(out_, "{}\n", status_word(status));
  else
    fmt::print(out_, "{} ({})\n", status_word(status), detail);
  std::fflush(out_);
}

}  // namespace qelt::setup
