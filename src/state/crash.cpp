/*
 * Builds the report text from a fault report and writes it as crashes/crash-<ms>.txt under the
 * data folder with mode 0600, discarding any failure to create the folder or write the file.
 */
#include "state/crash.h"

#include "os/files.h"
#include "state/clock.h"
#include "state/datadir.h"

#include <fmt/format.h>

namespace qelt::store {

std::string format_crash_report(const fault::Report& r) {
  std::string desc = fmt::format("panicked at {}:{}:{}", r.file, r.line, r.column);
  if (!r.message.empty()) desc += fmt::format(":\n{}", r.message);
  std::string stack = r.stack;
  while (!stack.empty() && stack.back() == '\n') stack.pop_back();
  return fmt::format("{} {}\n{}\n\n{}\n", PRODUCT_LABEL, PRODUCT_VERSION, desc, stack);
}

void write_crash_report(const fault::Report& r) {
  auto folder = datadir::find_data_folder() / "crashes";
  (void)os::create_dirs(folder);
  auto path = folder / fmt::format("crash-{}.txt", clock::read_now_ms());
  (void)os::write_file(path, format_crash_report(r), 0600);
}

}  // namespace qelt::store
