// `settings.json`: what the person chooses in the window and what the agent reads before it works.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "model/facts.h"

namespace qelt {

// Which tools the agent may use: every tool, only the read-only ones, or none.
enum class Mode : std::uint8_t { Full = 0, Sandbox = 1, Chat = 2 };

// The word a mode is stored as ("Full", "Sandbox", "Chat").
std::string_view mode_word(Mode m);
// Reads a mode from its word or from {"Word": null}; throws json::ReadError otherwise.
Mode read_mode(const json::Value& v);

struct Settings {
  Mode mode = Mode::Full;
  std::string model = std::string(claude::DEFAULT_MODEL);
  std::string effort = "medium";
  std::filesystem::path workdir;
  bool inspector = false;
  double budget_usd = 5.0;
  std::uint64_t compact_at = 80000;
  std::uint32_t ui_version = 2;
  bool auto_hooks = true;
  bool operator==(const Settings&) const = default;

  static constexpr std::uint32_t CURRENT_UI_VERSION = 2;

  // The defaults; `workdir` is the profile folder (read now), else the file-system root.
  static Settings make_defaults();

  // Reads settings.json; a missing, unreadable or malformed file gives the defaults (and is
  // left as it is). A file with ui_version below 2 gets the inspector turned off and is saved.
  static Settings load();

  // Saves settings.json as pretty JSON through a temporary file renamed over it, so a crash or
  // a concurrent load finds the old file or the new, never a part; failures are ignored. A file there that does
  // not read as settings is first moved aside, so what the person had is not lost.
  static void save(const Settings& s);

  // The file's text, or an error when the working folder is not valid Unicode.
  std::expected<std::string, std::string> to_json() const;

  // Parses the file's text; the error is a short reason.
  static std::expected<Settings, std::string> parse(std::string_view text);
};

}  // namespace qelt
