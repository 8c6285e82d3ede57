/*
 * Checks the autonomy store end to end: write_store and read_store turn a Store into JSON text and
 * back. A StoreCell reaches the file through a path callback and saves on its `with` access.
 * Process-wide edits such as log_event, remember_email_id, add_schedule and add_hook are read back
 * through snapshot. Files the reader refuses or cannot open are moved aside under an
 * autonomy.json.bad- name and replaced by the default text. Token and short-id generation under a
 * fixed clock, next_firing's arithmetic and a seeded round trip of random stores are covered too.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "autonomy/autonomy.h"
#include "state/clock.h"
#include "support/random_text.h"
#include "support/sandbox.h"

namespace qelt::autonomy {
namespace {

using test::read_text;
using test::write_text;

// Each test gets a store cell of its own over a fresh data folder.
class AutonomyStore : public test::DataDirTest {
 protected:
  std::filesystem::path file() const { return data_dir / "autonomy.json"; }
  // Built from a callback rather than a fixed path; the tests below show the file is not created
  // until the cell is first used.
  StoreCell cell{[this] { return file(); }};
  Store read_back() {
    // Copies the whole store inside `with`, the saving access, so reading back also writes the
    // file when it is missing or refused.
    return cell.with([](Store& s) { return s; });
  }
  int aside_count() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(data_dir))
      n += e.path().filename().string().starts_with("autonomy.json.bad-");
    return n;
  }
};

// The exact text written for Store{}: two-space indent, keys in this order, last_notification -1
// and wake_budget_usd 1.0 as defaults. Several tests compare the file byte for byte against it, so
// any change to the writer's layout or defaults must be mirrored here.
const char* DEFAULT_FILE =
    "{\n  \"schedules\": [],\n  \"hooks\": [],\n  \"watch_notifications\": true,\n  \"muted_apps\": [],\n"
    "  \"last_notification\": -1,\n  \"home_thread\": null,\n  \"log\": [],\n  \"wake_budget_usd\": 1.0,\n"
    "  \"email_ids\": [],\n  \"email_handled\": [],\n  \"email_status\": \"\",\n  \"relay\": null,\n"
    "  \"relay_status\": \"\"\n}";

TEST_F(AutonomyStore, FirstAccessWritesTheDefaultStore) {
  // Removing the folder as well shows the first access creates data_dir along with the file.
  std::filesystem::remove_all(data_dir);
  EXPECT_EQ(read_back(), Store{});
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);
}

TEST_F(AutonomyStore, RoundTripsByteForByte) {
  Store s;
  s.schedules.push_back(Schedule{"18d2a3b4c5d1a2b", "standup", "Check the build", 1764579600000, 60, "1764"});
  // A one-shot with empty label and null every_min and thread, next to a repeating one; it yields
  // the null lines checked below.
  s.schedules.push_back(Schedule{"x", "", "once", 5, std::nullopt, std::nullopt});
  Hook h;
  h.id = "h1";
  h.name = "CI";
  h.token = std::string(64, 'a');
  h.prompt = "p";
  h.created = 9;
  h.source = "GitHub";
  // The ellipsis is non-ASCII text that must survive unchanged.
  h.remove_with = "gh api -X DELETE …";
  h.deliveries = 3;
  h.last_delivery = 10;
  h.pings = 1;
  s.hooks.push_back(h);
  s.watch_notifications = false;
  s.muted_apps = {"Teams"};
  s.last_notification = 42;
  s.home_thread = "1764";
  // The embedded quotes must be escaped by the writer and restored by the reader.
  s.log.push_back(Event{7, "a webhook", "summary \"quoted\"", true});
  s.wake_budget_usd = 0.25;
  s.email_ids = {{"<a@b>", "1764"}};
  s.email_handled = {"<c@d>"};
  s.email_status = "ok";
  s.relay = Relay{"https://relay.example", "ch", "sec"};
  s.relay_status = "connected";
  std::string text = write_store(s);
  auto back = read_store(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Writing what was read must give identical bytes, not only an equal store.
  EXPECT_EQ(write_store(*back), text);
  // Each email_ids pair is written as a two-element array, nested with the same indent.
  EXPECT_NE(text.find("\"email_ids\": [\n    [\n      \"<a@b>\",\n      \"1764\"\n    ]\n  ],"), std::string::npos);
  EXPECT_NE(text.find("\"every_min\": null,\n      \"thread\": null\n"), std::string::npos);
  write_text(file(), text);
  EXPECT_EQ(read_back(), s);
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(AutonomyStore, ReaderShapes) {
  // A partial object leaves every missing key at its default.
  auto only_hooks = read_store(R"({"hooks":[]})");
  ASSERT_TRUE(only_hooks);
  EXPECT_EQ(*only_hooks, Store{});
  // A positional array is also accepted: its entries fill the fields in order, and a schedule
  // given as four values leaves every_min and thread absent.
  auto arr = read_store(R"([[["id","l","p",5]],[],false])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->schedules[0].at, 5u);
  EXPECT_FALSE(arr->schedules[0].every_min);
  EXPECT_FALSE(arr->watch_notifications);
  // Unknown keys are ignored, and an integer is accepted for the double field.
  auto extra = read_store(R"({"unknown":1,"wake_budget_usd":2})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->wake_budget_usd, 2.0);
}

TEST_F(AutonomyStore, RefusedFilesFallBackAndAreKeptAside) {
  // Each is refused: a null for a bool, a repeated key, fractions where integers belong, a leading
  // byte order mark, email pairs of one or three entries, deliveries of 2^32, one past 32 bits, a
  // null relay field, 14 positional entries against the 13 keys of DEFAULT_FILE, and text after
  // the value.
  const char* cases[] = {
      R"({"watch_notifications":null})",
      R"({"schedules":[],"schedules":[]})",
      R"({"schedules":[{"at":1.5}]})",
      "\xEF\xBB\xBF{}",
      R"({"last_notification":1.5})",
      R"({"email_ids":[["a"]]})",
      R"({"email_ids":[["a","b","c"]]})",
      R"({"hooks":[{"deliveries":4294967296}]})",
      R"({"relay":{"base":null}})",
      R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])",
      R"({"log":[]} trailing)",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(read_store(c)) << c;
    // A fresh folder per case, so exactly one moved-aside file is expected for each.
    auto dir = test::make_temp_dir("case");
    write_text(dir / "autonomy.json", c);
    StoreCell one([dir] { return dir / "autonomy.json"; });
    // The refused file is kept byte for byte under the bad- name, and the default store is written
    // in its place.
    EXPECT_EQ(one.with([](Store& s) { return s; }), Store{}) << c;
    int kept = 0;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with("autonomy.json.bad-")) {
        ++kept;
        EXPECT_EQ(read_text(e.path()), c);
      }
    EXPECT_EQ(kept, 1) << c;
    EXPECT_EQ(read_text(dir / "autonomy.json"), DEFAULT_FILE) << c;
  }
}

TEST_F(AutonomyStore, FileThatCannotBeReadIsKeptAside) {
  // A folder in the file's place stands for any autonomy.json that is there but cannot be read.
  std::filesystem::create_directory(file());
  write_text(file() / "inside", "kept");
  // The access fails on the folder, moves the whole folder aside with its contents, then writes
  // the default file.
  EXPECT_EQ(read_back(), Store{});
  EXPECT_EQ(aside_count(), 1);
  for (auto& e : std::filesystem::directory_iterator(data_dir)) {
    if (e.path().filename().string().starts_with("autonomy.json.bad-")) {
      EXPECT_EQ(read_text(e.path() / "inside"), "kept");
    }
  }
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);
}

// The views' read-only copy: reads the file, never writes one and never moves one aside, also
// when the file cannot be read; the saving access afterwards keeps its own behaviour.
TEST_F(AutonomyStore, ReadOnlyCopyWritesNothing) {
  // The read-only access on a missing file yields the default store without creating the file.
  EXPECT_EQ(cell.read([](const Store& s) { return s; }), Store{});
  EXPECT_FALSE(std::filesystem::exists(file()));

  std::filesystem::create_directory(file());
  write_text(file() / "inside", "kept");
  // A cell that has not read anything yet meets the folder now in the file's place.
  StoreCell fresh{[this] { return file(); }};
  EXPECT_EQ(fresh.read([](const Store& s) { return s; }), Store{});
  EXPECT_EQ(aside_count(), 0);
  EXPECT_EQ(read_text(file() / "inside"), "kept");
  // Only the saving access moves the unreadable path aside and writes the default.
  fresh.with([](Store&) {});
  EXPECT_EQ(aside_count(), 1);
  EXPECT_EQ(read_text(file()), DEFAULT_FILE);
}

TEST_F(AutonomyStore, UnknownKeysAreDroppedAtTheNextSave) {
  // mystery is read without complaint but, being no field, is not written again; no file is moved
  // aside for it.
  write_text(file(), R"({"home_thread":"7","mystery":[1,2]})");
  EXPECT_EQ(read_back().home_thread, "7");
  EXPECT_EQ(read_text(file()).find("mystery"), std::string::npos);
  EXPECT_EQ(aside_count(), 0);
}

TEST_F(AutonomyStore, UnwritableFolderKeepsChangesInMemory) {
  // A folder cannot be created under /proc, so every save fails; the change must still be seen by
  // the next access.
  StoreCell stuck([] { return std::filesystem::path("/proc/qelt-no/autonomy.json"); });
  stuck.with([](Store& s) { s.home_thread = "9"; });
  EXPECT_EQ(stuck.with([](Store& s) { return s.home_thread; }), "9");
}

TEST_F(AutonomyStore, LogKeepsTheNewestFiftyAndCutsSummaries) {
  Store s;
  for (int i = 0; i < 80; ++i) s.log.push_back(Event{static_cast<std::uint64_t>(i), "x", "old", false});
  // Eighty entries, past the limit of fifty, go straight into the file to show that reading keeps
  // them all.
  write_text(file(), write_store(s));
  // The process-wide store reads the same data folder.
  EXPECT_EQ(snapshot().log.size(), 80u);
  // Three more entries make 83; keeping the newest 50 drops the first 33, so log[0].when is 33 and
  // the new entries sit at 47, 48 and 49.
  log_event("a wakeup", std::string(300, 'z'), true);
  log_event("a webhook", std::string(400, '\xC3'), false);  // ill-formed text must not cost the file
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "é";
  log_event("an e-mail", two_byte, false);
  Store after = snapshot();
  ASSERT_EQ(after.log.size(), 50u);
  EXPECT_EQ(after.log[0].when, 33u);
  // The 300-character summary comes back cut to 200.
  EXPECT_EQ(after.log[47].summary, std::string(200, 'z'));
  EXPECT_TRUE(after.log[47].acted);
  // 200 two-byte characters, 400 bytes, are kept whole, so the cut counts characters rather than
  // bytes.
  EXPECT_EQ(after.log[49].summary, two_byte);
  // The file still parses after the ill-formed bytes were logged.
  EXPECT_TRUE(read_store(read_text(file())));
}

TEST_F(AutonomyStore, EmailIdsKeepTheNewest500) {
  // 501 ids exceed the cap by one, so only the oldest, <0@q>, is dropped.
  for (int i = 0; i < 501; ++i) remember_email_id("<" + std::to_string(i) + "@q>", "t");
  Store s = snapshot();
  ASSERT_EQ(s.email_ids.size(), 500u);
  EXPECT_EQ(s.email_ids.front().first, "<1@q>");
  EXPECT_EQ(s.email_ids.back().first, "<500@q>");
}

TEST_F(AutonomyStore, EditsForTheTools) {
  add_schedule("a", "", "once", 100, std::nullopt, std::nullopt);
  add_schedule("b", "l", "rep", 100, 60, "t1");
  // An interval above the cap is clamped to MAX_EVERY_MIN.
  add_schedule("c", "", "huge", 100, std::numeric_limits<std::uint64_t>::max(), std::nullopt);
  // Hook a shares its id with schedule a, so remove_by_id("a") removes both and returns 2, while
  // "A" matches nothing.
  add_hook("a", "CI", std::string(64, 'f'), "p", std::nullopt);
  add_hook("h2", "n", "t", "p", "t2");
  // A second hook with the same id is added, not merged; set_hook_source changes only the first,
  // as hooks[1].source stays empty.
  add_hook("h2", "dup", "t", "p", std::nullopt);
  EXPECT_EQ(remove_by_id("A"), 0u);
  EXPECT_EQ(remove_by_id("a"), 2u);
  EXPECT_TRUE(set_hook_source("h2", "GitHub", "delete it"));
  // A second call overwrites both source and remove_with.
  EXPECT_TRUE(set_hook_source("h2", "GitLab", "remove it"));
  EXPECT_FALSE(set_hook_source("none", "x", "y"));
  Store s = snapshot();
  ASSERT_EQ(s.schedules.size(), 2u);
  EXPECT_EQ(s.schedules[0].every_min, 60u);
  EXPECT_EQ(s.schedules[1].every_min, MAX_EVERY_MIN);
  ASSERT_EQ(s.hooks.size(), 2u);
  EXPECT_EQ(s.hooks[0].source, "GitLab");
  EXPECT_EQ(s.hooks[0].remove_with, "remove it");
  EXPECT_EQ(s.hooks[1].source, "");
  EXPECT_EQ(s.hooks[0].deliveries, 0u);
  EXPECT_EQ(s.hooks[0].last_delivery, 0u);
  EXPECT_GT(s.hooks[0].created, 0u);
  EXPECT_EQ(s.hooks[0].thread, "t2");
}

TEST_F(AutonomyStore, TwoThreadsChangingAtOnceLoseNothing) {
  // Both threads edit at once; the file read afterwards must hold all 100 entries, so neither
  // side's save may overwrite the other's.
  std::thread a([] {
    for (int i = 0; i < 50; ++i) add_schedule("a" + std::to_string(i), "", "p", 1, std::nullopt, std::nullopt);
  });
  std::thread b([] {
    for (int i = 0; i < 50; ++i) add_hook("h" + std::to_string(i), "n", "t", "p", std::nullopt);
  });
  a.join();
  b.join();
  // Reads the file rather than snapshot, so the saved text itself must hold every edit.
  Store s = *read_store(read_text(file()));
  EXPECT_EQ(s.schedules.size(), 50u);
  EXPECT_EQ(s.hooks.size(), 50u);
}

TEST(AutonomyIds, TokensAndShortIds) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    std::string t = new_token();
    // Each token is 64 lowercase hex characters, and 20 draws must all differ.
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    tokens.insert(t);
  }
  EXPECT_EQ(tokens.size(), 20u);

  // A fixed clock value; each short id starts with its 11 hex digits and adds 4 more, 15 in all.
  static std::uint64_t fixed = 0x18d2a3b4c5dULL;
  clock::set_clock_for_tests([] { return fixed; }, [] { return std::int64_t{0}; });
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = short_id();
    ASSERT_EQ(id.size(), 15u);
    EXPECT_TRUE(id.starts_with("18d2a3b4c5d"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(id);
  }
  // Restores the real clock for the tests that follow.
  clock::set_clock_for_tests(nullptr, nullptr);
  EXPECT_GT(ids.size(), 40u);  // the per-call key changes the hash within one millisecond
}

TEST(AutonomySchedule, NextFiringCollapsesMissedRunsAndSaturates) {
  const std::uint64_t H = 3'600'000;
  // Started at 10 h and repeating hourly, at 13 h 10 min the missed runs at 11, 12 and 13 h
  // collapse into the next one, at 14 h.
  EXPECT_EQ(next_firing(10 * H, 60, 13 * H + 10 * 60'000), 14 * H);
  // At exactly a firing time, the next comes one interval later.
  EXPECT_EQ(next_firing(10 * H, 60, 10 * H), 11 * H);
  // A start still in the future is returned as it is.
  EXPECT_EQ(next_firing(20 * H, 60, 10 * H), 20 * H);
  EXPECT_EQ(next_firing(0, 0, 90'000), 120'000u);  // 0 repeats every minute
  const auto MAX = std::numeric_limits<std::uint64_t>::max();
  // Sums that would overflow saturate at the largest value.
  EXPECT_EQ(next_firing(5, MAX, 10), MAX);
  EXPECT_EQ(next_firing(MAX - 5, 1, MAX - 1), MAX);
}

// Seeded random stores: what the reader makes of a written store writes and reads back the same,
// and the fields it keeps as they are survive unchanged.
TEST(AutonomyRoundTrip, RandomStoresReadBackTheSame) {
  // A fixed seed, so a failing round can be reproduced.
  std::mt19937_64 rng(2040);
  auto text = [&](std::size_t n) { return test::random_text(rng, n); };
  auto maybe = [&](std::size_t n) { return rng() % 2 ? std::optional<std::string>(text(n)) : std::nullopt; };
  for (int round = 0; round < 3000; ++round) {
    Store s;
    for (std::size_t i = 0, n = rng() % 3; i < n; ++i)
      s.schedules.push_back(Schedule{text(5), text(8), text(20), test::random_u64(rng),
                                     rng() % 2 ? std::optional<std::uint64_t>(1 + rng() % MAX_EVERY_MIN) : std::nullopt,
                                     maybe(6)});
    for (std::size_t i = 0, n = rng() % 3; i < n; ++i) {
      Hook h;
      h.id = text(5);
      h.name = text(8);
      for (int k = 0; k < 64; ++k) h.token += "0123456789abcdef"[rng() % 16];
      h.prompt = text(20);
      h.thread = maybe(6);
      h.created = test::random_u64(rng);
      h.source = text(8);
      h.remove_with = text(8);
      h.deliveries = static_cast<std::uint32_t>(rng());
      h.last_delivery = test::random_u64(rng);
      h.pings = static_cast<std::uint32_t>(rng());
      s.hooks.push_back(std::move(h));
    }
    s.watch_notifications = rng() % 2;
    for (std::size_t i = 0, n = rng() % 3; i < n; ++i) s.muted_apps.push_back(text(6));
    // Shifting right by one keeps the magnitude within int64 before the sign is chosen.
    s.last_notification = static_cast<std::int64_t>(test::random_u64(rng) >> 1) * (rng() % 2 ? 1 : -1);
    s.home_thread = maybe(6);
    for (std::size_t i = 0, n = rng() % 4; i < n; ++i)
      s.log.push_back(Event{test::random_u64(rng), text(6), text(30), rng() % 2 == 0});
    // Whole cents from 0 up to 999.99.
    s.wake_budget_usd = static_cast<double>(rng() % 100000) / 100.0;
    for (std::size_t i = 0, n = rng() % 3; i < n; ++i) s.email_ids.emplace_back(text(10), text(6));
    for (std::size_t i = 0, n = rng() % 3; i < n; ++i) s.email_handled.push_back(text(10));
    s.email_status = text(10);
    if (rng() % 2) s.relay = Relay{text(10), text(10), text(10)};
    s.relay_status = text(10);

    auto once = read_store(write_store(s));
    ASSERT_TRUE(once) << once.error() << "\n" << write_store(s);
    auto twice = read_store(write_store(*once));
    ASSERT_TRUE(twice) << twice.error();
    // Only the second pass must match exactly, since the first may normalise fields; hooks, relay,
    // home_thread and email_status must also equal the originals.
    ASSERT_EQ(*twice, *once) << write_store(*once);
    EXPECT_EQ(once->hooks, s.hooks);
    EXPECT_EQ(once->relay, s.relay);
    EXPECT_EQ(once->home_thread, s.home_thread);
    EXPECT_EQ(once->email_status, s.email_status);
  }
}

}  // namespace
}  // namespace qelt::autonomy
