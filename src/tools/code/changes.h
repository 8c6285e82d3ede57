// Per-thread tracking of the files that the file tools change: a change index
// `changes/<thread>/index.json` in the data folder, with a copy of each file as it was before
// the thread first changed it, so the person can see and undo what the agent did.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// One file a thread changed.
struct Change {
  std::string path;                     // the file written: links followed, folders resolved
  std::optional<std::string> original;  // the saved copy; none when the thread created the file
  std::uint64_t first = 0;              // Unix ms of the first recorded change
  std::uint64_t last = 0;               // Unix ms of the latest
  std::uint32_t edits = 0;              // recorded changes
  bool operator==(const Change&) const = default;
};

namespace code {

// Guards every read, change and write of a change index by recording and undo.
extern std::mutex CHANGES_LOCK;

// `<data folder>/changes/<thread id>`; an empty path for an id that could name a folder
// elsewhere (store::is_safe_thread_id), so nothing is ever read, written or removed outside.
std::filesystem::path changes_dir(std::string_view thread_id);

// The thread's index; empty when it is missing or unreadable. Takes no lock.
std::vector<Change> load_changes(std::string_view thread_id);

// Saves the index as pretty JSON through a temporary file, so a crash leaves the old or the new
// index whole; failures are ignored. Takes no lock.
void write_change_index(std::string_view thread_id, const std::vector<Change>& changes);

// The file a write to `path` reaches: links at its end followed (a dangling one to the file the
// write would create), the folders above it resolved, "." and ".." taken away.
std::filesystem::path written_file(const std::filesystem::path& path);

// Records that the file at `path` is about to be changed in the thread, under the file the write
// reaches (written_file): the first change of a file saves a copy of it (under a name never used
// before in the thread) and adds an entry; a later one counts up. Does nothing without a
// thread. Fails, with a text for the person and nothing recorded, only when the thread's id
// cannot name a folder; other failures are not reported.
std::expected<void, std::string> record_change(const std::optional<std::string>& thread_id,
                                               const std::filesystem::path& path);

// Puts the file back as it was before the thread changed it (deleting it when the thread
// created it) and drops its entry. A recorded file that has become a link since, or whose
// folders now lead elsewhere, is left alone: links are never followed. The error is a text for
// the person; the index is then unchanged.
std::expected<void, std::string> undo_change(std::string_view thread_id, const std::filesystem::path& path);

// The index's file text for a list of changes; fails when a path is not valid Unicode.
std::expected<std::string, std::string> write_changes_json(const std::vector<Change>& changes);

// Reads an index's file text; the error is a short reason.
std::expected<std::vector<Change>, std::string> read_changes_json(std::string_view text);

}  // namespace code
}  // namespace qelt
