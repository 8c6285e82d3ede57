#include "setup/start.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "os/folders.h"
#include "os/platform_text.h"
#include "os/process_watch.h"
#include "os/replace_file.h"
#include "setup/ops.h"
#include "setup/window_run.h"

namespace qelt::setup {
namespace fs = std::filesystem;

namespace {

// Two folders compared name by name, exactly; links are not resolved.
bool same_components(const fs::path& a, const fs::path& b) {
  std::vector<std::string> ca, cb;
  for (const auto& part : a)
    if (!part.empty()) ca.push_back(part.string());
  for (const auto& part : b)
    if (!part.empty()) cb.push_back(part.string());
  return ca == cb;
}

// Copies this program into the temporary folder and starts the copy with the same arguments and
// --from-temp, so that the install folder can be emptied. Nothing when the hand-off does not
// apply or fails; then this process uninstalls in place. Otherwise the exit code to end with.
std::optional<int> hand_off(const std::vector<std::string>& args, bool quiet) {
  const fs::path self = os::program_file();
  if (self.empty() || !same_components(self.parent_path(), ops::install_dir())) return std::nullopt;
  auto bytes = os::read_whole_file(self);
  if (!bytes) return std::nullopt;
  const fs::path temp = os::temp_folder();
  const std::string prefix = fmt::format(fmt::runtime(os::platform_texts().setup_temp_copy), os::current_process_id());
  auto copy = os::write_unique_file(temp, prefix, *bytes, 0700);
  if (!copy) return std::nullopt;
  std::vector<std::string> argv{copy->string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  argv.push_back("--from-temp");
  auto pid = os::spawn_inherited(argv, temp);
  if (!pid) {
    std::error_code ec;
    fs::remove(*copy, ec);
    return std::nullopt;
  }
  if (!quiet) return 0;
  return os::wait_exit_code(*pid).value_or(1);
}

int quiet_run(const std::vector<std::string>& args, bool uninstall, std::string_view carried_agent) {
  ConsoleReporter reporter;
  const JobResult result = uninstall ? ops::uninstall_job(reporter, has_switch(args, "--remove-settings"))
                                     : ops::install_quiet(carried_agent, has_switch(args, "--desktop"),
                                                          !has_switch(args, "--no-startup"));
  ops::delete_self_later(has_switch(args, "--from-temp"));
  if (!result) {
    fmt::print(stderr, "{}\n", result.error());
    return 1;
  }
  return 0;
}

}  // namespace

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
  return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(), [&](const std::string& a) { return a == name; });
}

int main(const std::vector<std::string>& args, std::string_view carried_agent) {
  const bool uninstall = has_switch(args, "--uninstall");
  const bool quiet = has_switch(args, "--quiet");
  if (uninstall && !has_switch(args, "--from-temp") && !args.empty())
    if (auto code = hand_off(args, quiet)) return *code;
  if (quiet) return quiet_run(args, uninstall, carried_agent);
  const int code = window_run(uninstall, carried_agent);
  ops::delete_self_later(has_switch(args, "--from-temp"));
  return code;
}

}  // namespace qelt::setup
