// One conversation and its display list, usage counters and board captures; the thread files
// `threads/<id>.json` in the data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/shared_value.h"

namespace qelt {

enum class ToolStatus : std::uint8_t { Running = 0, Done = 1, Failed = 2 };

namespace item {
struct User {
  std::string text;
  bool operator==(const User&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Thinking {
  std::string text;
  bool operator==(const Thinking&) const = default;
};
struct Tool {
  std::string id;       // the model's tool-use block identifier
  std::string name;     // the tool's name
  std::string what;     // one line describing the call
  ToolStatus status = ToolStatus::Running;
  std::string summary;  // short result line
  std::string detail;   // longer result text
  std::string input;    // the call's input JSON as text, as it streamed in
  bool operator==(const Tool&) const = default;
};
struct Notice {
  std::string text;
  bool error = false;
  bool operator==(const Notice&) const = default;
};
}  // namespace item

// One entry of a thread's display list.
using Item = std::variant<item::User, item::Text, item::Thinking, item::Tool, item::Notice>;

struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t searches = 0;
  double extra_usd = 0.0;    // spend outside turn requests
  std::uint64_t context = 0; // tokens of the latest request's context
  double turns_usd = 0.0;    // spend of the turn requests
  bool operator==(const Usage&) const = default;
};

enum class CapturePurpose : std::uint8_t { Reference = 0, Check = 1 };

struct Capture {
  std::string url;
  std::string title;
  CapturePurpose purpose = CapturePurpose::Reference;
  std::uint64_t when = 0;
  std::vector<std::filesystem::path> shots;
  std::vector<std::string> palette;
  std::vector<std::string> fonts;
  bool operator==(const Capture&) const = default;
};

// A message and a display item as a thread holds them: shared immutable values, so a copy of
// a thread (the snapshot a save or a frame takes) copies pointers, never text.
using Message = SharedValue<json::Value>;
using SharedItem = SharedValue<Item>;
using Messages = std::vector<Message>;
using Items = std::vector<SharedItem>;

struct Thread {
  std::string id;  // decimal Unix ms of creation; the stem of the file name
  std::string title;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::filesystem::path workdir;
  std::string today;  // UTC date of creation, YYYY-MM-DD
  Messages messages;  // the Messages API messages as sent
  Items items;
  Usage usage;
  std::vector<Capture> captures;
  std::string memo;
  bool operator==(const Thread&) const = default;

  // A new thread made now, with an id that no loaded or saved thread has (when two are made
  // in the same millisecond, the later one takes the next free millisecond). Writes nothing.
  static Thread create(std::filesystem::path workdir);

  // Writes the thread file now, through a temporary file; silent on failure, and a thread with
  // no message and no item is not written. Holders of the shared run state use store::begin_save
  // under the lock and write after releasing it.
  void save() const;

  // The compact JSON of the thread file; fails only on a path that is not valid Unicode.
  std::expected<std::string, std::string> to_json() const;
};

namespace store {

// Whether an id can name a file in the threads folder: not empty, not "." or "..", and free of
// "/", "\\", NUL and control characters.
bool is_safe_thread_id(std::string_view id);

// `threads/<id>.json` in the data folder; an empty path for an id that could name a file
// elsewhere (is_safe_thread_id), so nothing is ever written or removed outside the folder.
std::filesystem::path make_thread_path(const Thread& thread);

// Deletes the thread's file; false when there was none or the id is not a safe one.
bool delete_thread_file(const Thread& thread);

// Reads a thread file's text; the error names the shape that was expected.
std::expected<Thread, std::string> read_thread(std::string_view text);

// Iterates the threads folder, yielding each file that reads as a thread; files that cannot be
// listed, read or parsed are skipped and left where they are. A thread whose id is not a safe
// one is skipped too, with one line naming its file on standard error.
class ThreadReader {
 public:
  ThreadReader();
  ~ThreadReader();
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;
  // The next thread that reads, or nothing at the end.
  std::optional<Thread> read_next_thread();

 private:
  struct Impl;
  Impl* impl_;
};

// Every readable thread, newest `updated` first (listing order kept among equals), with tool
// items still Running turned Failed in memory. The program's start-up load.
std::vector<Thread> load_all_threads();

// One save of a thread: a copy taken under the run-state lock (its cost does not grow with the
// thread's bytes) and numbered in the thread's order of saves, then serialised and written after
// the lock is released. A write that finds a later save of the same thread already written is
// dropped, so an older serialisation never lands after a newer one.
class PendingSave {
 public:
  PendingSave() = default;
  // Serialises and writes the file through a temporary file (silent on failure); does nothing
  // for an empty save or one that a later save has overtaken.
  void write() &&;
  bool empty() const { return !thread_; }

 private:
  friend PendingSave begin_save(const Thread& thread);
  std::optional<Thread> thread_;
  std::uint64_t seq_ = 0;
};

// Takes the next save of the thread: nothing to write for a thread with no message and no item.
PendingSave begin_save(const Thread& thread);

// Called after a save is serialised and before it is written, with its sequence number (tests
// slow one save down with it); an empty function removes it.
void set_save_hook_for_tests(std::function<void(std::uint64_t seq)> hook);

// Notes ids that are in use, so Thread::create never hands one out again.
void note_thread_id(std::string_view id);

}  // namespace store
}  // namespace qelt
