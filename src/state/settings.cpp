/*
 * Reads and writes settings.json in the data folder. Parsing starts from make_defaults and
 * overrides only the keys the file has. load falls back to the defaults when the file is missing,
 * is not UTF-8 or does not parse, and it upgrades a file with an older ui_version at once. save
 * builds the text with to_json, moves aside an existing file that no longer parses, and then
 * writes through a temporary file.
 */
#include "state/settings.h"

#include "base/text.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "state/clock.h"
#include "state/datadir.h"

#include <array>

namespace qelt {
namespace {

// Each word's position is the Mode value it stands for. mode_word indexes by the enum, and
// read_mode casts the found index back, so the order must follow the enum's numbering.
constexpr std::array<std::string_view, 3> MODE_WORDS = {"Full", "Sandbox", "Chat"};

std::filesystem::path settings_path() { return datadir::find_data_folder() / "settings.json"; }

Settings read_settings_value(const json::Value& v) {
  json::Record r(v, "struct Settings",
                 {"mode", "model", "effort", "workdir", "inspector", "budget_usd", "compact_at", "ui_version",
                  "auto_hooks"});
  // Because reading starts from the defaults, a key absent from the file keeps its default. For
  // example, a file holding only "mode" gets its model, effort, workdir and budget from
  // make_defaults.
  Settings s = Settings::make_defaults();
  if (const json::Value* m = r.get("mode")) s.mode = read_mode(*m);
  s.model = json::field_string(r, "model", s.model);
  s.effort = json::field_string(r, "effort", s.effort);
  if (const json::Value* w = r.get("workdir")) s.workdir = os::path_from_utf8(json::read_string(*w, "workdir"));
  s.inspector = json::field_bool(r, "inspector", s.inspector);
  s.budget_usd = json::field_f64(r, "budget_usd", s.budget_usd);
  s.compact_at = json::field_u64(r, "compact_at", s.compact_at);
  s.ui_version = json::field_u32(r, "ui_version", s.ui_version);
  s.auto_hooks = json::field_bool(r, "auto_hooks", s.auto_hooks);
  return s;
}

}  // namespace

std::string_view mode_word(Mode m) { return MODE_WORDS[static_cast<std::size_t>(m)]; }

Mode read_mode(const json::Value& v) { return static_cast<Mode>(json::read_unit_variant(v, "Mode", MODE_WORDS)); }

Settings Settings::make_defaults() {
  Settings s;
  if (auto p = os::profile_folder())
    s.workdir = *p;
  else
    s.workdir = std::string(os::platform_texts().root_folder);
  return s;
}

std::expected<Settings, std::string> Settings::parse(std::string_view text) {
  return json::decode<Settings>(text, read_settings_value);
}

Settings Settings::load() {
  auto text = os::read_file(settings_path());
  if (!text || !text::is_valid_utf8(*text)) return make_defaults();
  auto s = parse(*text);
  if (!s) return make_defaults();
  // A file at ui_version 1 loads with the inspector off and ui_version 2. It is written back right
  // away, so the reset happens only once.
  if (s->ui_version < CURRENT_UI_VERSION) {
    s->inspector = false;
    s->ui_version = CURRENT_UI_VERSION;
    save(*s);
  }
  return *s;
}

std::expected<std::string, std::string> Settings::to_json() const {
  auto wd = os::path_to_utf8(workdir);
  if (!wd) return std::unexpected(std::string("the working folder is not valid Unicode"));
  json::Value v = json::Value::object();
  v["mode"] = mode_word(mode);
  v["model"] = model;
  v["effort"] = effort;
  v["workdir"] = *wd;
  v["inspector"] = inspector;
  v["budget_usd"] = budget_usd;
  v["compact_at"] = compact_at;
  v["ui_version"] = ui_version;
  v["auto_hooks"] = auto_hooks;
  return json::write_pretty(v);
}

void Settings::save(const Settings& s) {
  auto path = settings_path();
  (void)os::create_dirs(path.parent_path());
  auto text = s.to_json();
  // to_json fails only when workdir is not valid Unicode; the existing file is then left
  // untouched.
  if (!text) return;
  // Keep a file the person had that no longer reads, instead of writing over it.
  if (auto old = os::read_file(path); old && (!text::is_valid_utf8(*old) || !parse(*old)))
    (void)os::move_aside(path, clock::read_now_ms());
  // Through a temporary file: a crash or a reader at any moment finds the old file or the new.
  (void)os::save_via_temp(path, *text, 0600);
}

}  // namespace qelt
