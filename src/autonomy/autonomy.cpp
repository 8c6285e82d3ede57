/*
 * Keeps the autonomy store (schedules, hooks, an event log, e-mail id pairs and relay settings) as
 * JSON in autonomy.json in the data folder, and offers the small edits made to it. read_store and
 * write_store convert between text and Store field by field. StoreCell loads the file lazily,
 * reloads it when the path changes and saves through a temporary file. A file that exists but
 * cannot be read or parsed is moved aside before the first save writes over it. The remaining
 * functions edit the global STORE through with_store, capping their lists, or make tokens, ids and
 * schedule times.
 */
#include "autonomy/autonomy.h"

#include "base/json.h"
#include "base/siphash.h"
#include "base/text.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "os/random.h"
#include "state/clock.h"
#include "state/datadir.h"

#include <limits>

#include <fmt/format.h>

namespace qelt::autonomy {
namespace {

using json::Value;

// An absent field and a JSON null both give nullopt; any other value goes to read_string.
std::optional<std::string> opt_string(const json::Record& r, std::string_view field) {
  const Value* v = r.get(field);
  if (!v || v->is_null()) return std::nullopt;
  return json::read_string(*v, field);
}

Schedule read_schedule(const Value& v) {
  json::Record r(v, "struct Schedule", {"id", "label", "prompt", "at", "every_min", "thread"});
  Schedule s;
  s.id = json::field_string(r, "id");
  s.label = json::field_string(r, "label");
  s.prompt = json::field_string(r, "prompt");
  s.at = json::field_u64(r, "at");
  // A missing or null every_min leaves it unset.
  if (const Value* e = r.get("every_min"); e && !e->is_null()) s.every_min = json::read_u64(*e, "every_min");
  s.thread = opt_string(r, "thread");
  return s;
}

Hook read_hook(const Value& v) {
  json::Record r(v, "struct Hook",
                 {"id", "name", "token", "prompt", "thread", "created", "source", "remove_with", "deliveries",
                  "last_delivery", "pings"});
  Hook h;
  h.id = json::field_string(r, "id");
  h.name = json::field_string(r, "name");
  h.token = json::field_string(r, "token");
  h.prompt = json::field_string(r, "prompt");
  h.thread = opt_string(r, "thread");
  h.created = json::field_u64(r, "created");
  h.source = json::field_string(r, "source");
  h.remove_with = json::field_string(r, "remove_with");
  h.deliveries = json::field_u32(r, "deliveries");
  h.last_delivery = json::field_u64(r, "last_delivery");
  h.pings = json::field_u32(r, "pings");
  return h;
}

Event read_event(const Value& v) {
  json::Record r(v, "struct Event", {"when", "source", "summary", "acted"});
  return Event{json::field_u64(r, "when"), json::field_string(r, "source"), json::field_string(r, "summary"),
               json::field_bool(r, "acted")};
}

Relay read_relay(const Value& v) {
  json::Record r(v, "struct Relay", {"base", "channel", "secret"});
  return Relay{json::field_string(r, "base"), json::field_string(r, "channel"), json::field_string(r, "secret")};
}

// A missing list field reads as empty; a present one must be an array, and each element is read by
// the given function.
template <class T>
std::vector<T> read_list(const json::Record& r, std::string_view field, T (*read)(const Value&)) {
  std::vector<T> out;
  if (const Value* v = r.get(field))
    for (const Value& e : json::read_array(*v, field)) out.push_back(read(e));
  return out;
}

Store read_store_value(const Value& v) {
  json::Record r(v, "struct Store",
                 {"schedules", "hooks", "watch_notifications", "muted_apps", "last_notification", "home_thread", "log",
                  "wake_budget_usd", "email_ids", "email_handled", "email_status", "relay", "relay_status"});
  Store s;
  s.schedules = read_list(r, "schedules", read_schedule);
  s.hooks = read_list(r, "hooks", read_hook);
  // Read with defaults passed in: true for watch_notifications and 1.0 for wake_budget_usd.
  s.watch_notifications = json::field_bool(r, "watch_notifications", true);
  if (const Value* m = r.get("muted_apps")) s.muted_apps = json::read_string_array(*m, "muted_apps");
  if (const Value* n = r.get("last_notification")) s.last_notification = json::read_i64(*n, "last_notification");
  s.home_thread = opt_string(r, "home_thread");
  s.log = read_list(r, "log", read_event);
  s.wake_budget_usd = json::field_f64(r, "wake_budget_usd", 1.0);
  if (const Value* e = r.get("email_ids")) {
    for (const Value& pair : json::read_array(*e, "email_ids")) {
      // Each email_ids entry must be a two-element array of strings, message id then thread id;
      // any other shape fails the whole read.
      if (!pair.is_array() || pair.size() != 2)
        throw json::ReadError("invalid `email_ids` element, expected a tuple of size 2");
      s.email_ids.emplace_back(json::read_string(pair[0], "email_ids"), json::read_string(pair[1], "email_ids"));
    }
  }
  if (const Value* h = r.get("email_handled")) s.email_handled = json::read_string_array(*h, "email_handled");
  s.email_status = json::field_string(r, "email_status");
  // An absent or null relay both leave it unset.
  if (const Value* rl = r.get("relay"); rl && !rl->is_null()) s.relay = read_relay(*rl);
  s.relay_status = json::field_string(r, "relay_status");
  return s;
}

Value opt_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

// Writes every field, with empty lists as they are and null for unset optionals, in the shapes
// read_store_value reads back.
Value store_value(const Store& s) {
  Value v = Value::object();
  Value schedules = Value::array();
  for (const auto& x : s.schedules) {
    Value o = Value::object();
    o["id"] = x.id;
    o["label"] = x.label;
    o["prompt"] = x.prompt;
    o["at"] = x.at;
    o["every_min"] = x.every_min ? Value(*x.every_min) : Value(nullptr);
    o["thread"] = opt_value(x.thread);
    schedules.push_back(std::move(o));
  }
  v["schedules"] = std::move(schedules);
  Value hooks = Value::array();
  for (const auto& h : s.hooks) {
    Value o = Value::object();
    o["id"] = h.id;
    o["name"] = h.name;
    o["token"] = h.token;
    o["prompt"] = h.prompt;
    o["thread"] = opt_value(h.thread);
    o["created"] = h.created;
    o["source"] = h.source;
    o["remove_with"] = h.remove_with;
    o["deliveries"] = h.deliveries;
    o["last_delivery"] = h.last_delivery;
    o["pings"] = h.pings;
    hooks.push_back(std::move(o));
  }
  v["hooks"] = std::move(hooks);
  v["watch_notifications"] = s.watch_notifications;
  v["muted_apps"] = s.muted_apps;
  v["last_notification"] = s.last_notification;
  v["home_thread"] = opt_value(s.home_thread);
  Value log = Value::array();
  for (const auto& e : s.log) {
    Value o = Value::object();
    o["when"] = e.when;
    o["source"] = e.source;
    o["summary"] = e.summary;
    o["acted"] = e.acted;
    log.push_back(std::move(o));
  }
  v["log"] = std::move(log);
  v["wake_budget_usd"] = s.wake_budget_usd;
  Value ids = Value::array();
  // Each pair is written as a two-element array, the shape the reader demands.
  for (const auto& [m, t] : s.email_ids) ids.push_back(Value::array({m, t}));
  v["email_ids"] = std::move(ids);
  v["email_handled"] = s.email_handled;
  v["email_status"] = s.email_status;
  if (s.relay) {
    Value o = Value::object();
    o["base"] = s.relay->base;
    o["channel"] = s.relay->channel;
    o["secret"] = s.relay->secret;
    v["relay"] = std::move(o);
  } else {
    v["relay"] = nullptr;
  }
  v["relay_status"] = s.relay_status;
  return v;
}

// Saturates at the uint64 maximum instead of wrapping: a = 2^40 with b = 2^30 gives the maximum.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<Store, std::string> read_store(std::string_view text) {
  return json::decode<Store>(text, read_store_value);
}

std::string write_store(const Store& store) {
  Value v = store_value(store);
  if (auto out = json::write_pretty(v)) return *out;
  // A text that is not valid UTF-8 must not cost the whole file: write it with replacements.
  std::function<void(Value&)> fix = [&](Value& x) {
    // Walks arrays and objects recursively, replacing each string value with its lossy decoding.
    if (x.is_string())
      x = text::decode_lossy(x.get<std::string>());
    else if (x.is_structured())
      for (auto& child : x) fix(child);
  };
  fix(v);
  // If writing still fails, an empty object is written.
  return json::write_pretty(v).value_or("{}");
}

StoreCell::StoreCell(std::function<std::filesystem::path()> path) : path_(std::move(path)) {}

void StoreCell::ensure_loaded() {
  auto path = path_();
  // Reloads only when the path differs from the one loaded. Each load starts from an empty Store
  // with the unreadable flag cleared.
  if (loaded_ && path == loaded_path_) return;
  loaded_ = true;
  loaded_path_ = path;
  store_ = Store{};
  unreadable_file_ = false;
  auto text = os::read_file(path);
  if (!text) {
    // A file that is there but cannot be read is kept aside too; only a missing one is new.
    unreadable_file_ = os::path_exists(path);
    return;
  }
  // Invalid UTF-8 or a parse failure leaves the empty store in use and marks the file to be moved
  // aside on the next save.
  if (!text::is_valid_utf8(*text)) {
    unreadable_file_ = true;
    return;
  }
  auto s = read_store(*text);
  if (!s) {
    unreadable_file_ = true;
    return;
  }
  store_ = std::move(*s);
}

void StoreCell::save() {
  auto path = path_();
  (void)os::create_dirs(path.parent_path());
  if (unreadable_file_) {
    // Keep the file the program could not read (tokens, wakeups, the relay secret) before
    // writing over it; if it cannot be kept aside, do not overwrite it.
    auto aside = os::move_aside(path, clock::read_now_ms());
    // A failed move still lets the save go on when the file no longer exists. The flag is then
    // cleared, so later saves do not move aside again.
    if (!aside && os::path_exists(path)) return;
    unreadable_file_ = false;
  }
  (void)os::save_via_temp(path, write_store(store_), 0600);
}

// The path is computed on each access, so ensure_loaded can notice a changed data folder.
StoreCell STORE([] { return datadir::find_data_folder() / "autonomy.json"; });

Store snapshot() {
  return with_store([](Store& s) { return s; });
}

Store read_copy() {
  return STORE.read([](const Store& s) { return s; });
}

void log_event(std::string_view source, std::string_view summary, bool acted) {
  with_store([&](Store& s) {
    std::uint64_t now = clock::read_now_ms();
    // The summary is cut to SUMMARY_CAP characters, and the log keeps the newest LOG_CAP events:
    // with one event over the cap, exactly the oldest goes.
    s.log.push_back(Event{now, std::string(source), std::string(text::take_chars(summary, SUMMARY_CAP)), acted});
    if (s.log.size() > LOG_CAP) s.log.erase(s.log.begin(), s.log.end() - LOG_CAP);
  });
}

std::string new_token() {
  unsigned char bytes[32];
  if (!os::random_bytes(bytes, sizeof bytes)) QELT_FAULT(os::platform_texts().random_failed);
  std::string out;
  out.reserve(64);
  // Each of the 32 random bytes becomes two lowercase hex digits, giving 64 characters.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string short_id() {
  thread_local std::uint64_t k0 = 0, k1 = 0;
  thread_local bool keyed = false;
  std::uint64_t t1 = clock::read_now_ms();
  // The key is drawn once per thread; k0 then steps by one on each call, so consecutive ids are
  // hashed under different keys.
  if (!keyed) {
    if (!os::random_bytes(&k0, sizeof k0) || !os::random_bytes(&k1, sizeof k1))
      QELT_FAULT(os::platform_texts().random_failed);
    keyed = true;
  }
  std::uint64_t key0 = k0++;
  std::uint64_t t2 = clock::read_now_ms();
  siphash::Hasher13 h(key0, k1);
  h.write_u64(t2);
  // The id is t1, the time read before keying, in hex, followed by the low 16 bits of the hash as
  // four hex digits: t1 = 255 with hash bits 0xa3 gives "ff00a3".
  return fmt::format("{:x}{:04x}", t1, h.finish() & 0xFFFF);
}

void remember_email_id(std::string_view message_id, std::string_view thread_id) {
  with_store([&](Store& s) {
    s.email_ids.emplace_back(std::string(message_id), std::string(thread_id));
    // Keeps the newest EMAIL_IDS_CAP pairs; pairs are not checked for duplicates.
    if (s.email_ids.size() > EMAIL_IDS_CAP) s.email_ids.erase(s.email_ids.begin(), s.email_ids.end() - EMAIL_IDS_CAP);
  });
}

void add_schedule(std::string id, std::string label, std::string prompt, std::uint64_t at,
                  std::optional<std::uint64_t> every_min, std::optional<std::string> thread) {
  // every_min is clamped to MAX_EVERY_MIN before storing; the id is not checked against existing
  // ones.
  if (every_min && *every_min > MAX_EVERY_MIN) every_min = MAX_EVERY_MIN;
  with_store([&](Store& s) {
    s.schedules.push_back(
        Schedule{std::move(id), std::move(label), std::move(prompt), at, every_min, std::move(thread)});
  });
}

std::size_t remove_by_id(std::string_view id) {
  return with_store([&](Store& s) {
    // The id is removed from both schedules and hooks, and the count covers every entry removed
    // from both, so 0 means nothing matched.
    std::size_t n = std::erase_if(s.schedules, [&](const Schedule& x) { return x.id == id; });
    n += std::erase_if(s.hooks, [&](const Hook& h) { return h.id == id; });
    return n;
  });
}

void add_hook(std::string id, std::string name, std::string token, std::string prompt,
              std::optional<std::string> thread) {
  with_store([&](Store& s) {
    std::uint64_t now = clock::read_now_ms();
    Hook h;
    h.id = std::move(id);
    h.name = std::move(name);
    h.token = std::move(token);
    h.prompt = std::move(prompt);
    h.thread = std::move(thread);
    // created is stamped inside the store edit; deliveries, pings and the source fields keep
    // Hook's defaults.
    h.created = now;
    s.hooks.push_back(std::move(h));
  });
}

bool set_hook_source(std::string_view id, std::string source, std::string remove_with) {
  return with_store([&](Store& s) {
    // Only the first hook with the id is updated; the result is false when none has it.
    for (auto& h : s.hooks) {
      if (h.id == id) {
        h.source = std::move(source);
        h.remove_with = std::move(remove_with);
        return true;
      }
    }
    return false;
  });
}

// Returns at while it is still ahead, else the first point strictly after now on the grid at +
// k*step. For at = 1000, every_min 1 and now = 200000: step is 60000, k = 199000/60000 + 1 = 4,
// and the result is 241000. An every_min of 0 counts as one minute, and products and sums saturate
// at the uint64 maximum.
std::uint64_t next_firing(std::uint64_t at, std::uint64_t every_min, std::uint64_t now) {
  if (at > now) return at;
  std::uint64_t step = sat_mul(every_min == 0 ? 1 : every_min, 60'000);
  std::uint64_t k = (now - at) / step + 1;
  return sat_add(at, sat_mul(k, step));
}

}  // namespace qelt::autonomy
