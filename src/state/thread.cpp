/*
 * Stores each conversation thread as a compact JSON file named by its id in the data folder's
 * threads folder. Thread::create picks a millisecond id that is not already in g_ids and has no
 * file on disk; create and note_thread_id both add to g_ids. A save is taken in two steps:
 * begin_save copies the thread and gives it a number, and PendingSave::write drops that copy if a
 * higher-numbered save of the same id is already written. Reading parses with a deeper nesting
 * bound and refuses ids that could name a path outside the folder. load_all_threads reads the
 * files in parallel, sorts them newest first and marks tools left Running as Failed.
 */
#include "state/thread.h"

#include "base/text.h"
#include "base/json_stream.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/paths.h"
#include "os/platform_text.h"
#include "state/clock.h"
#include "state/datadir.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <charconv>
#include <atomic>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace qelt {
namespace {

using json::Value;

// A name's position is the numeric value of its enum. item_value and capture_value index by
// static_cast, and the readers cast the found index back, so the order must match ToolStatus and
// CapturePurpose.
constexpr std::array<std::string_view, 3> TOOL_STATUS_NAMES = {"Running", "Done", "Failed"};
constexpr std::array<std::string_view, 2> PURPOSE_NAMES = {"Reference", "Check"};

// g_ids_lock guards g_ids. g_ids is keyed by the folder find_data_folder returns at the time of
// the call, so each folder keeps its own set of ids.
std::mutex g_ids_lock;
// Ids handed out or loaded in this run, by the threads folder they belong to.
std::map<std::filesystem::path, std::set<std::string, std::less<>>> g_ids;

std::filesystem::path threads_folder() { return datadir::find_data_folder() / "threads"; }

// The working folder a thread file without one gets: the profile folder, else the root.
std::filesystem::path default_workdir() {
  if (auto p = os::profile_folder()) return *p;
  return std::filesystem::path(std::string(os::platform_texts().root_folder));
}

// ---- writing ----

std::expected<Value, std::string> path_value(const std::filesystem::path& p) {
  // A path that is not valid Unicode becomes an error, and to_json returns that error instead of
  // writing an altered path.
  auto s = os::path_to_utf8(p);
  if (!s) return std::unexpected(fmt::format("path is not valid Unicode: {}", p.native()));
  return Value(*s);
}

// Items are written externally tagged, as a one-key object named by the variant, for example
// {"User":{"text":"hi"}}. read_item expects this same shape. The final else writes any alternative
// the first four branches do not match as Notice.
Value item_value(const Item& it) {
  Value body = Value::object();
  const char* name = "";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, item::User>) {
          name = "User";
          body["text"] = v.text;
        } else if constexpr (std::is_same_v<T, item::Text>) {
          name = "Text";
          body["text"] = v.text;
        } else if constexpr (std::is_same_v<T, item::Thinking>) {
          name = "Thinking";
          body["text"] = v.text;
        } else if constexpr (std::is_same_v<T, item::Tool>) {
          name = "Tool";
          body["id"] = v.id;
          body["name"] = v.name;
          body["what"] = v.what;
          body["status"] = TOOL_STATUS_NAMES[static_cast<std::size_t>(v.status)];
          body["summary"] = v.summary;
          body["detail"] = v.detail;
          body["input"] = v.input;
        } else {
          name = "Notice";
          body["text"] = v.text;
          body["error"] = v.error;
        }
      },
      it);
  Value out = Value::object();
  out[name] = std::move(body);
  return out;
}

Value usage_value(const Usage& u) {
  Value v = Value::object();
  v["input"] = u.input;
  v["output"] = u.output;
  v["cache_read"] = u.cache_read;
  v["cache_write"] = u.cache_write;
  v["searches"] = u.searches;
  v["extra_usd"] = u.extra_usd;
  v["context"] = u.context;
  v["turns_usd"] = u.turns_usd;
  return v;
}

std::expected<Value, std::string> capture_value(const Capture& c) {
  Value v = Value::object();
  v["url"] = c.url;
  v["title"] = c.title;
  v["purpose"] = PURPOSE_NAMES[static_cast<std::size_t>(c.purpose)];
  v["when"] = c.when;
  Value shots = Value::array();
  for (const auto& s : c.shots) {
    auto p = path_value(s);
    if (!p) return std::unexpected(p.error());
    shots.push_back(std::move(*p));
  }
  v["shots"] = std::move(shots);
  v["palette"] = c.palette;
  v["fonts"] = c.fonts;
  return v;
}

// ---- reading ----

Usage read_usage(const Value& v) {
  // The key list given to Record is the same set usage_value writes, so a usage written here reads
  // back field for field.
  json::Record r(v, "struct Usage",
                 {"input", "output", "cache_read", "cache_write", "searches", "extra_usd", "context", "turns_usd"});
  Usage u;
  u.input = json::field_u64(r, "input");
  u.output = json::field_u64(r, "output");
  u.cache_read = json::field_u64(r, "cache_read");
  u.cache_write = json::field_u64(r, "cache_write");
  u.searches = json::field_u64(r, "searches");
  u.extra_usd = json::field_f64(r, "extra_usd");
  u.context = json::field_u64(r, "context");
  u.turns_usd = json::field_f64(r, "turns_usd");
  return u;
}

// Only url, title and when are read with field helpers; purpose, shots, palette and fonts are set
// only when present. Shots are stored as UTF-8 text and turned back into paths with
// path_from_utf8, the reverse of path_value.
std::vector<Capture> read_captures(const Value& v) {
  std::vector<Capture> out;
  for (const Value& e : json::read_array(v, "captures")) {
    json::Record r(e, "struct Capture", {"url", "title", "purpose", "when", "shots", "palette", "fonts"});
    Capture c;
    c.url = json::field_string(r, "url");
    c.title = json::field_string(r, "title");
    if (const Value* p = r.get("purpose"))
      c.purpose = static_cast<CapturePurpose>(json::read_unit_variant(*p, "CapturePurpose", PURPOSE_NAMES));
    c.when = json::field_u64(r, "when");
    if (const Value* s = r.get("shots"))
      for (auto& t : json::read_string_array(*s, "shots")) c.shots.push_back(os::path_from_utf8(t));
    if (const Value* p = r.get("palette")) c.palette = json::read_string_array(*p, "palette");
    if (const Value* f = r.get("fonts")) c.fonts = json::read_string_array(*f, "fonts");
    out.push_back(std::move(c));
  }
  return out;
}

Item read_item(const Value& v) {
  static constexpr std::array<std::string_view, 5> names = {"User", "Text", "Thinking", "Tool", "Notice"};
  // The value must be an object with exactly one key. An empty object, or one with two keys, fails
  // as "invalid type: map".
  if (!v.is_object() || v.size() != 1)
    throw json::ReadError(fmt::format("invalid type: {}, expected enum Item", v.is_object() ? "map" : v.type_name()));
  const std::string& name = v.begin().key();
  const Value& body = v.begin().value();
  // A name not in the list makes idx equal names.size(), which is 5, and that falls to the default
  // branch's "unknown variant" error.
  auto idx = std::find(names.begin(), names.end(), name) - names.begin();
  switch (idx) {
    case 0:
    case 1:
    case 2: {
      static constexpr std::array<std::string_view, 3> what = {"struct variant Item::User", "struct variant Item::Text",
                                                               "struct variant Item::Thinking"};
      // The three text-only variants share one reader. idx picks both the label used in error
      // messages and the variant that is built.
      json::Record r(body, what[static_cast<std::size_t>(idx)], {"text"});
      std::string text = json::read_string(r.require("text"), "text");
      if (idx == 0) return item::User{std::move(text)};
      if (idx == 1) return item::Text{std::move(text)};
      return item::Thinking{std::move(text)};
    }
    case 3: {
      json::Record r(body, "struct variant Item::Tool", {"id", "name", "what", "status", "summary", "detail", "input"});
      item::Tool t;
      t.id = json::read_string(r.require("id"), "id");
      t.name = json::read_string(r.require("name"), "name");
      t.what = json::read_string(r.require("what"), "what");
      t.status = static_cast<ToolStatus>(json::read_unit_variant(r.require("status"), "ToolStatus", TOOL_STATUS_NAMES));
      t.summary = json::read_string(r.require("summary"), "summary");
      t.detail = json::read_string(r.require("detail"), "detail");
      t.input = json::read_string(r.require("input"), "input");
      return t;
    }
    case 4: {
      json::Record r(body, "struct variant Item::Notice", {"text", "error"});
      item::Notice n;
      n.text = json::read_string(r.require("text"), "text");
      n.error = json::read_bool(r.require("error"), "error");
      return n;
    }
    default:
      throw json::ReadError(fmt::format("unknown variant `{}`, expected one of `User`, `Text`, `Thinking`, `Tool`, `Notice`", name));
  }
}

// `owned`: the caller's tree is its own and is not used again, so the messages are moved out of it.
Thread read_thread_value(const Value& v, bool owned = false) {
  json::Record r(v, "struct Thread",
                 {"id", "title", "created", "updated", "workdir", "today", "messages", "items", "usage", "captures", "memo"});
  Thread t;
  t.id = json::field_string(r, "id");
  t.title = json::field_string(r, "title");
  t.created = json::field_u64(r, "created");
  t.updated = json::field_u64(r, "updated");
  // A file without workdir gets the profile folder, or else the root, rather than an empty path.
  if (const Value* w = r.get("workdir"))
    t.workdir = os::path_from_utf8(json::read_string(*w, "workdir"));
  else
    t.workdir = default_workdir();
  t.today = json::field_string(r, "today");
  // Messages are kept as raw JSON values and are not interpreted here. With owned set they are
  // moved out of the parsed tree instead of copied.
  if (const Value* m = r.get("messages"))
    for (const Value& e : json::read_array(*m, "messages")) {
      if (owned)
        t.messages.push_back(std::move(const_cast<Value&>(e)));
      else
        t.messages.push_back(e);
    }
  if (const Value* it = r.get("items"))
    for (const Value& e : json::read_array(*it, "items")) t.items.push_back(read_item(e));
  if (const Value* u = r.get("usage")) t.usage = read_usage(*u);
  if (const Value* c = r.get("captures")) t.captures = read_captures(*c);
  t.memo = json::field_string(r, "memo");
  return t;
}

// The dot must exist and must not be the first character, so "a.json" matches while a file named
// ".json" does not. The comparison is case-sensitive, so "a.JSON" is skipped.
bool has_json_extension(const std::filesystem::path& name) {
  const std::string& s = name.native();
  auto dot = s.rfind('.');
  return dot != std::string::npos && dot != 0 && s.substr(dot + 1) == "json";
}

}  // namespace

// The lock is held across the disk checks so that two callers cannot both claim one id. If 1000 is
// already taken in this run or 1000.json exists, the loop tries 1001, and so on until it finds a
// free number.
Thread Thread::create(std::filesystem::path workdir) {
  std::uint64_t ms = clock::read_now_ms();
  {
    std::lock_guard lock(g_ids_lock);
    auto folder = threads_folder();
    auto& taken = g_ids[folder];
    while (taken.contains(std::to_string(ms)) || os::path_exists(folder / fmt::format("{}.json", ms))) ++ms;
    taken.insert(std::to_string(ms));
  }
  Thread t;
  t.id = std::to_string(ms);
  t.created = ms;
  t.updated = ms;
  t.today = clock::format_utc_date(clock::read_now_ms());
  t.workdir = std::move(workdir);
  return t;
}

std::expected<std::string, std::string> Thread::to_json() const {
  // The parts that can fail for their own reasons are made first, in the order the file lists
  // them; the file is then written straight from the records, the messages without a copy.
  auto wd = path_value(workdir);
  if (!wd) return std::unexpected(wd.error());
  Value caps = Value::array();
  for (const auto& c : captures) {
    auto cv = capture_value(c);
    if (!cv) return std::unexpected(cv.error());
    caps.push_back(std::move(*cv));
  }
  std::string out;
  // Room for the whole file at once (plus some for escapes), so the text never moves as it grows.
  std::size_t guess = 4096 + id.size() + title.size() + memo.size() + json::compact_size_hint(caps);
  for (const auto& m : messages) guess += json::compact_size_hint(*m) + 1;
  guess += items.size() * 64;
  out.reserve(guess + guess / 16);
  // Each append is chained through ok, so after the first failure the later appends and loops are
  // skipped. The partly built text is thrown away, and the result is the NOT_UTF8 error.
  bool ok = true;
  // Only the first key sees an empty string, so it opens the object with "{". Every later key is
  // preceded by a comma.
  auto key = [&](std::string_view k) {
    out += out.empty() ? "{\"" : ",\"";
    out += k;
    out += "\":";
  };
  auto number = [&](std::uint64_t n) {
    // The largest uint64 has 20 decimal digits, so 24 bytes always hold the number.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  };
  key("id");
  ok = ok && json::append_compact_string(out, id);
  key("title");
  ok = ok && json::append_compact_string(out, title);
  key("created");
  number(created);
  key("updated");
  number(updated);
  key("workdir");
  ok = ok && json::append_compact(out, *wd);
  key("today");
  ok = ok && json::append_compact_string(out, today);
  key("messages");
  out += '[';
  for (std::size_t i = 0; ok && i < messages.size(); ++i) {
    if (i) out += ',';
    ok = json::append_compact(out, *messages[i]);
  }
  out += ']';
  key("items");
  out += '[';
  for (std::size_t i = 0; ok && i < items.size(); ++i) {
    if (i) out += ',';
    ok = json::append_compact(out, item_value(*items[i]));
  }
  out += ']';
  key("usage");
  ok = ok && json::append_compact(out, usage_value(usage));
  key("captures");
  ok = ok && json::append_compact(out, caps);
  key("memo");
  ok = ok && json::append_compact_string(out, memo);
  out += '}';
  if (!ok) return std::unexpected(std::string(json::NOT_UTF8));
  return out;
}

// begin_save copies the thread and write runs at once. A thread with no messages and no items
// writes nothing.
void Thread::save() const { store::begin_save(*this).write(); }

namespace store {

namespace {

// An id as an error line shows it: control characters written as \xNN, ill-formed bytes replaced.
std::string printable_id(std::string_view id) {
  std::string out;
  for (char c : text::decode_lossy(id)) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      out += fmt::format("\\x{:02x}", b);
    else
      out += c;
  }
  return out;
}

}  // namespace

// Refuses an empty id, "." and "..", and any id with either slash or a control character. For
// example, "../x" fails on '/', while "a..b" passes.
bool is_safe_thread_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// An unsafe id gives an empty path. Callers treat an empty path as a refusal and log it instead of
// touching the file system.
std::filesystem::path make_thread_path(const Thread& thread) {
  if (!is_safe_thread_id(thread.id)) return {};
  return threads_folder() / fmt::format("{}.json", thread.id);
}

bool delete_thread_file(const Thread& thread) {
  auto path = make_thread_path(thread);
  if (path.empty()) {
    std::fprintf(stderr, "Not deleted: the thread id \"%s\" cannot name a thread file.\n",
                 printable_id(thread.id).c_str());
    return false;
  }
  std::error_code ec;
  // The error_code overload reports failure through its result instead of throwing. The result is
  // false both when no file was there and when removal failed.
  return std::filesystem::remove(path, ec);
}

std::expected<Thread, std::string> read_thread(std::string_view text) {
  // Messages hold model input read under the default bound, nested a few levels deeper in the
  // file: the file's bound leaves room for that, or such a thread would be lost at start-up.
  auto v = json::parse(text, 2 * json::DEFAULT_MAX_DEPTH);
  if (!v) return std::unexpected(v.error());
  // Only json::ReadError from the field readers becomes an error string here.
  try {
    return read_thread_value(*v, true);
  } catch (const json::ReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// open turns false when the folder could not be listed or a later step of the listing failed.
// After that, read_next_thread returns nothing.
struct ThreadReader::Impl {
  std::filesystem::directory_iterator it;
  bool open = false;
};

ThreadReader::ThreadReader() : impl_(new Impl) {
  std::error_code ec;
  impl_->it = std::filesystem::directory_iterator(threads_folder(), ec);
  impl_->open = !ec;
}

ThreadReader::~ThreadReader() { delete impl_; }

// Returns the next file that reads as a thread with a safe id, quietly skipping files that are not
// .json, are unreadable or do not parse. Unlike load_all_threads, it does not record the id with
// note_thread_id.
std::optional<Thread> ThreadReader::read_next_thread() {
  if (!impl_->open) return std::nullopt;
  std::error_code ec;
  for (auto end = std::filesystem::directory_iterator(); impl_->it != end; impl_->it.increment(ec)) {
    if (ec) return std::nullopt;
    auto path = impl_->it->path();
    if (!has_json_extension(path.filename())) continue;
    auto text = os::read_file(path);
    if (!text) continue;
    auto t = read_thread(*text);
    if (!t) continue;
    if (!is_safe_thread_id(t->id)) {
      // Its saves and a delete would reach outside the folder: the thread is not loaded.
      std::fprintf(stderr, "Skipped %s: its id cannot name a thread file.\n", os::display_path(path).c_str());
      continue;
    }
    // The iterator moves past this file before the thread is returned, so the next call resumes
    // after it. An error there closes the reader for good.
    impl_->it.increment(ec);
    if (ec) impl_->open = false;
    return std::move(*t);
  }
  return std::nullopt;
}

namespace {

// The order of one thread's saves: the next number to hand out and the last one written. Its
// mutex is held while a file is written, so two writes of one thread never share the temporary file.
struct SaveOrder {
  std::mutex lock;
  std::uint64_t written = 0;
};

// For each id, g_saves holds the last save number handed out and that id's shared SaveOrder. The
// SaveOrder is shared so that write can keep it after g_saves_lock is released.
std::mutex g_saves_lock;  // guards the map and every next number
std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<SaveOrder>>, std::less<>> g_saves;
std::function<void(std::uint64_t)> g_save_hook;

}  // namespace

PendingSave begin_save(const Thread& thread) {
  PendingSave save;
  // A thread with neither messages nor items returns an empty PendingSave, and its write does
  // nothing. Otherwise the thread is copied now, so later edits do not reach this save.
  if (thread.messages.empty() && thread.items.empty()) return save;
  save.thread_ = thread;
  std::lock_guard guard(g_saves_lock);
  auto& entry = g_saves[thread.id];
  if (!entry.second) entry.second = std::make_shared<SaveOrder>();
  // Numbers start at 1 for each id and only grow, so two saves of one id never share a number.
  save.seq_ = ++entry.first;
  return save;
}

void set_save_hook_for_tests(std::function<void(std::uint64_t)> hook) {
  std::lock_guard guard(g_saves_lock);
  g_save_hook = std::move(hook);
}

// The method can be called only on an rvalue, and it clears thread_, so each PendingSave writes at
// most once. The text is built before any lock is taken, and the test hook runs while no lock is
// held.
void PendingSave::write() && {
  if (!thread_) return;
  std::optional<Thread> thread = std::move(thread_);
  thread_.reset();
  auto text = thread->to_json();
  std::shared_ptr<SaveOrder> order;
  std::function<void(std::uint64_t)> hook;
  {
    std::lock_guard guard(g_saves_lock);
    order = g_saves[thread->id].second;
    hook = g_save_hook;
  }
  if (hook) hook(seq_);
  // Example: saves 1 and 2 of one thread are begun. If save 2 takes the lock first, written
  // becomes 2. Save 1 then finds 2 greater than 1 and returns without writing, so an older copy
  // never replaces a newer one.
  std::lock_guard guard(order->lock);
  if (order->written > seq_) return;  // a later save is already on disk
  // written moves forward even when the text or path then fails, so an earlier save still cannot
  // land after this one.
  order->written = seq_;
  if (!text) return;
  auto path = make_thread_path(*thread);
  if (path.empty()) {
    std::fprintf(stderr, "Not saved: the thread id \"%s\" cannot name a thread file.\n",
                 printable_id(thread->id).c_str());
    return;
  }
  (void)os::create_dirs(path.parent_path());
  (void)os::save_via_temp(path, *text, 0600);
}

std::vector<Thread> load_all_threads() {
  // The files are listed first, then read and parsed on several threads, each into its own
  // slot, and taken in listing order, so the result is the one a single reader gives.
  std::vector<std::filesystem::path> paths;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(threads_folder(), ec);
    for (auto end = std::filesystem::directory_iterator(); !ec && it != end; it.increment(ec))
      if (has_json_extension(it->path().filename())) paths.push_back(it->path());
  }
  std::vector<std::optional<Thread>> slots(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add gives each index to exactly one worker, and each worker writes only its own slot,
    // so the slots need no lock.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      auto text = os::read_file(paths[i]);
      if (!text) continue;
      if (auto t = read_thread(*text)) slots[i] = std::move(*t);
    }
  };
  // hardware_concurrency may return 0; the clamp then still gives one worker, and never more than
  // 8. With no files, workers becomes 0, no threads start, and the call below finds nothing to do.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, paths.size()));
  std::vector<std::thread> pool;
  for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
  // The calling thread is one of the workers, so only workers minus one threads are started.
  work();
  for (auto& t : pool) t.join();

  std::vector<Thread> threads;
  threads.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    if (!is_safe_thread_id(slots[i]->id)) {
      // Its saves and a delete would reach outside the folder: the thread is not loaded.
      std::fprintf(stderr, "Skipped %s: its id cannot name a thread file.\n", os::display_path(paths[i]).c_str());
      continue;
    }
    // Recording each loaded id keeps Thread::create from handing it out again in this run.
    note_thread_id(slots[i]->id);
    threads.push_back(std::move(*slots[i]));
  }
  // Newest updated first. stable_sort keeps threads with an equal updated value in listing order.
  std::stable_sort(threads.begin(), threads.end(),
                   [](const Thread& a, const Thread& b) { return a.updated > b.updated; });
  // A tool still marked Running in a file cannot be running in this run, so it is shown as Failed.
  for (auto& t : threads)
    for (auto& it : t.items)
      if (auto* tool = std::get_if<item::Tool>(&*it); tool && tool->status == ToolStatus::Running)
        std::get<item::Tool>(it.edit()).status = ToolStatus::Failed;
  return threads;
}

void note_thread_id(std::string_view id) {
  std::lock_guard lock(g_ids_lock);
  g_ids[threads_folder()].insert(std::string(id));
}

}  // namespace store
}  // namespace qelt
