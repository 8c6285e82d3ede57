#include "tools/code/changes.h"

#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "os/files.h"
#include "os/paths.h"
#include "state/clock.h"
#include "state/datadir.h"
#include "state/thread.h"

namespace qelt::code {

std::mutex CHANGES_LOCK;

namespace {

std::filesystem::path index_path(std::string_view thread_id) { return changes_dir(thread_id) / "index.json"; }

Change read_change(const json::Value& v) {
  json::Record r(v, "struct Change", {"path", "original", "first", "last", "edits"});
  Change c;
  c.path = json::field_string(r, "path");
  if (const json::Value* o = r.get("original"); o && !o->is_null()) c.original = json::read_string(*o, "original");
  c.first = json::field_u64(r, "first");
  c.last = json::field_u64(r, "last");
  c.edits = json::field_u32(r, "edits");
  return c;
}

std::vector<Change> read_changes(const json::Value& v) {
  if (!v.is_array()) throw json::ReadError("expected a sequence of Change");
  std::vector<Change> out;
  for (const auto& e : v) out.push_back(read_change(e));
  return out;
}

namespace fs = std::filesystem;

std::vector<Change>::iterator find_entry(std::vector<Change>& changes, std::string_view path) {
  for (auto it = changes.begin(); it != changes.end(); ++it)
    if (os::same_path(it->path, path)) return it;
  return changes.end();
}

// The path with its folders resolved and its last component kept as it is (a link stays a link).
fs::path resolved_folders(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  abs = abs.lexically_normal();
  fs::path name = abs.filename();
  if (name.empty() || name == "." || name == "..") {
    fs::path whole = fs::weakly_canonical(abs, ec);
    return ec ? abs : whole;
  }
  fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) return abs;
  return parent / name;
}

std::string no_id_error(std::string_view thread_id) {
  return fmt::format("Couldn't record the change: the thread id \"{}\" can't name a folder.",
                     text::decode_lossy(thread_id));
}

std::string file_name_of(const std::filesystem::path& path) {
  return os::display_path(path.filename());
}

// Copies the file into the thread's folder as "{n}-{name}", starting from n = the index's
// length and moving on past any name already taken by a saved copy or named by an entry, so a
// saved original is never overwritten after an undo has shrunk the index. When the copy
// itself fails, the entry still names the (absent) copy: an undo then reports that it cannot
// restore the file, where no original at all would make it delete a file the person had.
std::optional<std::string> save_original(std::string_view thread_id, const std::filesystem::path& path,
                                         const std::vector<Change>& changes) {
  std::filesystem::path dir = changes_dir(thread_id);
  (void)os::create_dirs(dir);
  std::string name = file_name_of(path);
  for (std::size_t n = changes.size();; ++n) {
    std::filesystem::path copy = dir / os::path_from_utf8(fmt::format("{}-{}", n, name));
    std::string copy_text = os::display_path(copy);
    bool named = false;
    for (const Change& c : changes)
      if (c.original && os::same_path(*c.original, copy_text)) named = true;
    std::error_code ec;
    if (named || std::filesystem::symlink_status(copy, ec).type() != std::filesystem::file_type::not_found) {
      if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
      continue;
    }
    // Only a regular file is copied (a pipe or a device is never waited on), into a name that
    // must be new, so nothing is ever overwritten.
    if (auto bytes = os::read_file(path)) {
      if (!os::write_file(copy, *bytes, 0644, os::WriteHow::create_only)) {
        std::error_code ignored;
        fs::remove(copy, ignored);  // no half copy to restore from later
      }
    }
    return copy_text;
  }
}

}  // namespace

std::filesystem::path changes_dir(std::string_view thread_id) {
  if (!store::is_safe_thread_id(thread_id)) return {};
  return datadir::find_data_folder() / "changes" / os::path_from_utf8(thread_id);
}

std::vector<Change> load_changes(std::string_view thread_id) {
  if (changes_dir(thread_id).empty()) return {};
  auto bytes = os::read_file(index_path(thread_id));
  if (!bytes) return {};
  auto list = read_changes_json(*bytes);
  return list ? std::move(*list) : std::vector<Change>{};
}

std::expected<std::vector<Change>, std::string> read_changes_json(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("the index is not UTF-8 text"));
  return json::decode<std::vector<Change>>(text, read_changes);
}

std::expected<std::string, std::string> write_changes_json(const std::vector<Change>& changes) {
  json::Value arr = json::Value::array();
  for (const Change& c : changes) {
    json::Value o = json::Value::object();
    o["path"] = c.path;
    o["original"] = c.original ? json::Value(*c.original) : json::Value(nullptr);
    o["first"] = c.first;
    o["last"] = c.last;
    o["edits"] = c.edits;
    arr.push_back(std::move(o));
  }
  return json::write_pretty(arr);
}

void write_change_index(std::string_view thread_id, const std::vector<Change>& changes) {
  fs::path dir = changes_dir(thread_id);
  if (dir.empty()) return;
  (void)os::create_dirs(dir);
  auto text = write_changes_json(changes);
  if (!text) return;
  (void)os::save_via_temp(index_path(thread_id), *text);
}

std::filesystem::path written_file(const std::filesystem::path& path) {
  fs::path at = resolved_folders(path);
  // A bounded number of hops: a loop of links makes the write fail anyway.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
    fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = resolved_folders(target.is_absolute() ? target : at.parent_path() / target);
  }
  return at;
}

std::expected<void, std::string> record_change(const std::optional<std::string>& thread_id,
                                               const std::filesystem::path& path) {
  if (!thread_id) return {};
  if (changes_dir(*thread_id).empty()) return std::unexpected(no_id_error(*thread_id));
  std::lock_guard lock(CHANGES_LOCK);
  std::vector<Change> changes = load_changes(*thread_id);
  std::uint64_t now = clock::read_now_ms();
  fs::path written = written_file(path);
  std::string path_text = os::display_path(written);
  if (auto it = find_entry(changes, path_text); it != changes.end()) {
    it->edits += 1;
    it->last = now;
  } else {
    std::optional<std::string> original;
    std::error_code ec;
    auto st = std::filesystem::status(written, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st))
      original = save_original(*thread_id, written, changes);
    changes.push_back(Change{path_text, std::move(original), now, now, 1});
  }
  write_change_index(*thread_id, changes);
  return {};
}

std::expected<void, std::string> undo_change(std::string_view thread_id, const std::filesystem::path& path) {
  if (changes_dir(thread_id).empty()) return std::unexpected(no_id_error(thread_id));
  std::lock_guard lock(CHANGES_LOCK);
  std::vector<Change> changes = load_changes(thread_id);
  // The entry named as given, else with its folders resolved, else by the file a write reaches.
  std::error_code abs_ec;
  fs::path given = fs::absolute(path, abs_ec);
  auto it = find_entry(changes, os::display_path(abs_ec ? path : given));
  if (it == changes.end()) it = find_entry(changes, os::display_path(resolved_folders(path)));
  if (it == changes.end()) it = find_entry(changes, os::display_path(written_file(path)));
  if (it == changes.end()) return std::unexpected(std::string("QELT hasn't changed that file in this thread."));
  Change entry = *it;
  changes.erase(it);
  fs::path recorded = os::path_from_utf8(entry.path);
  std::string_view verb = entry.original ? "restore" : "remove";
  // What was recorded was a file reached without links; a link there now (or a folder on the
  // way that leads elsewhere) was put there since, and is not followed.
  std::error_code ec;
  auto st = fs::symlink_status(recorded, ec);
  if (!ec && fs::is_symlink(st))
    return std::unexpected(fmt::format("Couldn't {} {}: it has become a link since the change.", verb, entry.path));
  if (!os::same_path(os::display_path(resolved_folders(recorded)), entry.path))
    return std::unexpected(
        fmt::format("Couldn't {} {}: a folder on its way has become a link since the change.", verb, entry.path));
  if (entry.original) {
    auto bytes = os::read_file(os::path_from_utf8(*entry.original));
    if (!bytes) return std::unexpected(fmt::format("Couldn't restore {}: {}", entry.path, bytes.error()));
    if (auto w = os::write_file(recorded, *bytes, 0644, os::WriteHow::replace_no_link); !w)
      return std::unexpected(fmt::format("Couldn't restore {}: {}", entry.path, w.error()));
  } else if (!ec && st.type() != fs::file_type::not_found) {
    if (st.type() == fs::file_type::directory)
      return std::unexpected(fmt::format("Couldn't remove {}: {}", entry.path,
                                         std::make_error_code(std::errc::is_a_directory).message()));
    if (!fs::remove(recorded, ec))
      return std::unexpected(fmt::format("Couldn't remove {}: {}", entry.path, ec.message()));
  }
  write_change_index(thread_id, changes);
  return {};
}

}  // namespace qelt::code
