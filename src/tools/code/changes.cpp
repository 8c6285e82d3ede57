#include "tools/code/changes.h"

#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "os/files.h"
#include "os/paths.h"
#include "state/clock.h"
#include "state/datadir.h"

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

std::vector<Change>::iterator find_entry(std::vector<Change>& changes, std::string_view path) {
  for (auto it = changes.begin(); it != changes.end(); ++it)
    if (os::same_path(it->path, path)) return it;
  return changes.end();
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
    // copy_file without options refuses an existing target, so nothing is ever overwritten.
    if (!std::filesystem::copy_file(path, copy, ec)) {
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);  // no half copy to restore from later
    }
    return copy_text;
  }
}

}  // namespace

std::filesystem::path changes_dir(std::string_view thread_id) {
  return datadir::find_data_folder() / "changes" / os::path_from_utf8(thread_id);
}

std::vector<Change> load_changes(std::string_view thread_id) {
  auto bytes = os::read_file(index_path(thread_id));
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  auto list = json::decode<std::vector<Change>>(*bytes, read_changes);
  return list ? std::move(*list) : std::vector<Change>{};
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
  (void)os::create_dirs(changes_dir(thread_id));
  auto text = write_changes_json(changes);
  if (!text) return;
  (void)os::write_file(index_path(thread_id), *text);
}

void record_change(const std::optional<std::string>& thread_id, const std::filesystem::path& path) {
  if (!thread_id) return;
  std::lock_guard lock(CHANGES_LOCK);
  std::vector<Change> changes = load_changes(*thread_id);
  std::uint64_t now = clock::read_now_ms();
  std::string path_text = os::display_path(path);
  if (auto it = find_entry(changes, path_text); it != changes.end()) {
    it->edits += 1;
    it->last = now;
  } else {
    std::optional<std::string> original;
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st))
      original = save_original(*thread_id, path, changes);
    changes.push_back(Change{path_text, std::move(original), now, now, 1});
  }
  write_change_index(*thread_id, changes);
}

std::expected<void, std::string> undo_change(std::string_view thread_id, const std::filesystem::path& path) {
  std::lock_guard lock(CHANGES_LOCK);
  std::vector<Change> changes = load_changes(thread_id);
  std::string path_text = os::display_path(path);
  auto it = find_entry(changes, path_text);
  if (it == changes.end()) return std::unexpected(std::string("QELT hasn't changed that file in this thread."));
  Change entry = *it;
  changes.erase(it);
  if (entry.original) {
    auto bytes = os::read_file(os::path_from_utf8(*entry.original));
    if (!bytes) return std::unexpected(fmt::format("Couldn't restore {}: {}", path_text, bytes.error()));
    if (auto w = os::write_file(path, *bytes); !w)
      return std::unexpected(fmt::format("Couldn't restore {}: {}", path_text, w.error()));
  } else {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(path, ec);
    if (!ec && st.type() != std::filesystem::file_type::not_found) {
      if (st.type() == std::filesystem::file_type::directory)
        return std::unexpected(fmt::format("Couldn't remove {}: {}", path_text,
                                           std::make_error_code(std::errc::is_a_directory).message()));
      if (!std::filesystem::remove(path, ec))
        return std::unexpected(fmt::format("Couldn't remove {}: {}", path_text, ec.message()));
    }
  }
  write_change_index(thread_id, changes);
  return {};
}

}  // namespace qelt::code
