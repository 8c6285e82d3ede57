#include "computer/windows.h"

#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "os/platform_text.h"
#include "os/shell_open.h"

namespace qelt::computer {
namespace {

using namespace std::chrono_literals;

// The window that came forward counts when it is the chosen one or another window of its
// program (a dialog it opened in front of it).
bool came_forward(const Ports& p, const DesktopWindow& chosen) {
  const std::uint64_t active = p.windows->active();
  if (active == 0) return false;
  if (active == chosen.info.handle) return true;
  if (chosen.pid == 0) return false;
  for (const DesktopWindow& w : p.windows->windows())
    if (w.info.handle == active) return w.pid == chosen.pid;
  return false;
}

std::string open_failed(std::string_view target, int code) {
  return fmt::format(fmt::runtime(os::platform_texts().open_failed), target, code);
}

}  // namespace

bool window_info(const DesktopWindow& window) {
  if (window.tool || window.desktop || window.info.title.empty()) return false;
  return !text::ascii_iequal(window.info.app, os::platform_texts().own_image);
}

std::vector<WindowInfo> list_windows() {
  std::vector<WindowInfo> out;
  for (DesktopWindow& w : ports().windows->windows())
    if (window_info(w)) out.push_back(std::move(w.info));
  return out;
}

Outcome focus_window(std::string_view query) {
  const Ports p = ports();
  const std::string needle = text::to_lower(query);
  std::optional<DesktopWindow> chosen;
  for (DesktopWindow& w : p.windows->windows()) {
    if (!window_info(w)) continue;
    if (text::contains(text::to_lower(w.info.title), needle) || text::contains(text::to_lower(w.info.app), needle)) {
      chosen = std::move(w);
      break;
    }
  }
  if (!chosen) return std::unexpected(fmt::format("No open window matches \"{}\".", query));
  // The window manager restores a minimized window as it activates it.
  p.windows->activate(chosen->info.handle);
  for (int waited = 0;; waited += 10) {
    if (came_forward(p, *chosen))
      return fmt::format("Brought \"{}\" ({}) to the front.", chosen->info.title, chosen->info.app);
    if (waited >= 500) break;
    p.sleep(10ms);
  }
  return std::unexpected(fmt::format("Couldn't bring \"{}\" ({}) to the front.", chosen->info.title, chosen->info.app));
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
        word += s[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      in_word = true;
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '\\' && i + 1 < s.size()) {
        word += s[++i];
      } else {
        word += c;
      }
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

Outcome open(std::string_view target, std::optional<std::string_view> args) {
  const bool address = text::contains(target, "://");
  if (!address) {
    if (auto program = os::find_program(target)) {
      const int code = os::start_program(*program, args ? split_words(*args) : std::vector<std::string>{});
      if (code != 0) return std::unexpected(open_failed(target, code));
      return fmt::format("Opened {}.", target);
    }
  }
  // The desktop's opener takes no arguments.
  if (args && !split_words(*args).empty()) return std::unexpected(open_failed(target, 1));
  // A target that starts with "-" names a file in the working folder; written as "./-…" the
  // opener cannot read it as one of its options.
  const std::string as_path = target.starts_with('-') ? "./" + std::string(target) : std::string(target);
  if (const int code = os::shell_open(as_path); code != 0) return std::unexpected(open_failed(target, code));
  return fmt::format("Opened {}.", target);
}

}  // namespace qelt::computer
