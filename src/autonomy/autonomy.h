// The autonomy state: wakeups, webhooks, the notification watch, the activity log, the e-mail
// bookkeeping and the relay channel, kept in `autonomy.json` and in one process-wide copy behind
// the Store lock. Every writer goes through with_store(), which saves at the end; the views
// read through read_copy(), which writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt::autonomy {

struct Schedule {
  std::string id;
  std::string label;   // empty means none
  std::string prompt;
  std::uint64_t at = 0;                    // next firing, Unix ms
  std::optional<std::uint64_t> every_min;  // repeat period; none fires once
  std::optional<std::string> thread;       // none means the home thread
  bool operator==(const Schedule&) const = default;
};

struct Hook {
  std::string id;
  std::string name;
  std::string token;  // 64 lower-case hex characters
  std::string prompt;
  std::optional<std::string> thread;
  std::uint64_t created = 0;
  std::string source;       // where it was registered; empty means not linked
  std::string remove_with;  // how to remove that registration
  std::uint32_t deliveries = 0;
  std::uint64_t last_delivery = 0;
  std::uint32_t pings = 0;
  bool operator==(const Hook&) const = default;
};

struct Event {
  std::uint64_t when = 0;
  std::string source;
  std::string summary;  // at most 200 characters
  bool acted = false;
  bool operator==(const Event&) const = default;
};

struct Relay {
  std::string base;
  std::string channel;
  std::string secret;
  bool operator==(const Relay&) const = default;
};

struct Store {
  std::vector<Schedule> schedules;
  std::vector<Hook> hooks;
  bool watch_notifications = true;
  std::vector<std::string> muted_apps;
  std::int64_t last_notification = -1;
  std::optional<std::string> home_thread;
  std::vector<Event> log;
  double wake_budget_usd = 1.0;
  std::vector<std::pair<std::string, std::string>> email_ids;  // Message-ID, thread id
  std::vector<std::string> email_handled;
  std::string email_status;
  std::optional<Relay> relay;
  std::string relay_status;
  bool operator==(const Store&) const = default;
};

inline constexpr std::size_t LOG_CAP = 50;
inline constexpr std::size_t SUMMARY_CAP = 200;
inline constexpr std::size_t EMAIL_IDS_CAP = 500;
// The longest repeat period stored: a year and a day. Longer periods are clamped to it.
inline constexpr std::uint64_t MAX_EVERY_MIN = 366ULL * 24 * 60;

// Parses autonomy.json's text; the error is a short reason.
std::expected<Store, std::string> read_store(std::string_view text);
// The file's indented JSON with every key in order.
std::string write_store(const Store& store);

// The Store and its lock. The program has one (STORE); tests may make their own.
class StoreCell {
 public:
  // `path` gives the file's path at each load and save (the data folder is asked afresh); when
  // it names another file than the one loaded, that file is loaded in its place.
  explicit StoreCell(std::function<std::filesystem::path()> path);

  // The locked access: loads on first use, runs the step, saves, returns the step's value.
  template <class F>
  auto with(F&& step) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    if constexpr (std::is_void_v<decltype(step(store_))>) {
      step(store_);
      save();
    } else {
      auto result = step(store_);
      save();
      return result;
    }
  }

  // The read-only access for the views: loads on first use under the same lock and runs the
  // step on the Store; never writes and never moves a file aside.
  template <class F>
  auto read(F&& step) {
    std::lock_guard lock(mutex_);
    ensure_loaded();
    return step(static_cast<const Store&>(store_));
  }

 private:
  void ensure_loaded();
  void save();

  std::mutex mutex_;
  std::function<std::filesystem::path()> path_;
  bool loaded_ = false;
  std::filesystem::path loaded_path_;  // the file the Store was loaded from
  bool unreadable_file_ = false;  // the file there did not read; kept aside before the first save
  Store store_;
};

// The process-wide Store, at `autonomy.json` in the data folder.
extern StoreCell STORE;

template <class F>
auto with_store(F&& step) {
  return STORE.with(std::forward<F>(step));
}

// A full copy of the Store; saves the file (the wake pass relies on it).
Store snapshot();

// A full copy of the Store for the views: reads the file at most once, writes nothing.
Store read_copy();

// Appends an activity-log entry (summary cut to 200 characters, newest 50 kept).
void log_event(std::string_view source, std::string_view summary, bool acted);

// 64 lower-case hexadecimal characters from the system's random source.
std::string new_token();

// The current Unix ms in hex followed by four hex digits of a per-thread keyed hash.
std::string short_id();

// Files a sent message's Message-ID with its thread (newest 500 kept).
void remember_email_id(std::string_view message_id, std::string_view thread_id);

// Edits for the tools; each is one locked access.
void add_schedule(std::string id, std::string label, std::string prompt, std::uint64_t at,
                  std::optional<std::uint64_t> every_min, std::optional<std::string> thread);
std::size_t remove_by_id(std::string_view id);
void add_hook(std::string id, std::string name, std::string token, std::string prompt,
              std::optional<std::string> thread);
bool set_hook_source(std::string_view id, std::string source, std::string remove_with);

// The first firing time after `now` of a repeating wakeup due at `at`: missed firings collapse
// into one. Saturates instead of overflowing, whatever the period.
std::uint64_t next_firing(std::uint64_t at, std::uint64_t every_min, std::uint64_t now);

}  // namespace qelt::autonomy
