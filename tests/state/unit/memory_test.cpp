/*
 * Tests the store that keeps facts and skills in memory.json under the data folder. It covers word
 * sets, replacing facts that share most words, forgetting by id, text or skill name, recall
 * ranking and skill lookup. It also covers the JSON written and accepted, and behaviour when the
 * file is unreadable, writes fail or threads change it at once. A fake clock driven by g_now fixes
 * timestamps and ids, which are m followed by the hex of now modulo 0xFFFFFF.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <thread>

#include <sys/resource.h>

#include "os/files.h"
#include "state/clock.h"
#include "state/memory.h"
#include "support/sandbox.h"

namespace qelt {
namespace {

using test::read_text;
using test::write_text;

std::uint64_t g_now = 1'000'000'000'000;

std::string to_hex(std::uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
  return buf;
}

// While alive, writing any byte to a file fails (EFBIG) in this process.
class NoFileWrites {
 public:
  // SIGXFSZ is ignored first so a write past the limit fails with EFBIG instead of killing the
  // process. Only the soft limit drops to zero, so the destructor can raise it again without
  // privilege.
  NoFileWrites() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  NoFileWrites(const NoFileWrites&) = delete;
  NoFileWrites& operator=(const NoFileWrites&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

class MemoryStore : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    g_now = 1'000'000'000'000;
    clock::set_clock_for_tests([] { return g_now; }, [] { return std::int64_t{0}; });
  }
  void TearDown() override { clock::set_clock_for_tests(nullptr, nullptr); }
  std::filesystem::path file() const { return data_dir / "memory.json"; }
  std::vector<std::string> fact_texts() {
    std::vector<std::string> out;
    for (auto& f : memory::load_memory().facts) out.push_back(f.text);
    return out;
  }
};

TEST_F(MemoryStore, WordSets) {
  // Words are lowercased, umlauts included, and split at any non-letter. Digits and anything under
  // three bytes are dropped: go, to and do vanish, the stays, 42 is gone.
  auto w = memory::make_word_set("Deploys go through the STAGING server-first; ÄÖÜx 42 to do");
  EXPECT_EQ(w, (std::unordered_set<std::string>{"deploys", "through", "the", "staging", "server", "first", "äöüx"}));
  EXPECT_TRUE(memory::make_word_set("to do it").empty());
  // Length counts bytes, so one two-byte letter is too short while two are enough.
  EXPECT_TRUE(memory::make_word_set("é").empty());   // two bytes
  EXPECT_EQ(memory::make_word_set("éé").size(), 1u);  // four bytes
}

TEST_F(MemoryStore, RememberReplacesOnWordOverlap) {
  // Surrounding spaces are trimmed. The second text shares all five words of the first and adds
  // the, so it replaces it, keeping the first id but taking the new text and time.
  auto first = memory::remember_fact("  Deploys go through staging server first ");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->replaced);
  EXPECT_EQ(first->id, "m" + to_hex(g_now % 0xFFFFFF));
  g_now += 5;
  auto second = memory::remember_fact("Deploys go through the staging server first");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->replaced);
  EXPECT_EQ(second->id, first->id);
  auto m = memory::load_memory();
  ASSERT_EQ(m.facts.size(), 1u);
  EXPECT_EQ(m.facts[0].text, "Deploys go through the staging server first");
  EXPECT_EQ(m.facts[0].added, g_now);

  // Four of five shared words replace; three of four do not.
  ASSERT_TRUE(memory::remember_fact("alpha bravo charlie delta echo"));
  ASSERT_TRUE(memory::remember_fact("alpha bravo charlie delta foxtrot"));
  ASSERT_TRUE(memory::remember_fact("golf hotel india juliet"));
  ASSERT_TRUE(memory::remember_fact("golf hotel india kilo"));
  EXPECT_EQ(fact_texts(), (std::vector<std::string>{"Deploys go through the staging server first",
                                                    "alpha bravo charlie delta foxtrot", "golf hotel india juliet",
                                                    "golf hotel india kilo"}));
}

TEST_F(MemoryStore, WordlessFactsCompareByAsciiCase) {
  // Single letters make no words, so these texts are compared whole, ignoring ASCII case.
  ASSERT_TRUE(memory::remember_fact("A B C"));
  auto r = memory::remember_fact("a b c");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->replaced);
  auto other = memory::remember_fact("x y z");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->replaced);
  EXPECT_EQ(fact_texts(), (std::vector<std::string>{"a b c", "x y z"}));
}

TEST_F(MemoryStore, SameMillisecondIdsDifferByOne) {
  auto a = memory::remember_fact("the first thing worth keeping");
  auto b = memory::remember_fact("another unrelated matter entirely");
  ASSERT_TRUE(a && b);
  std::uint64_t n = g_now % 0xFFFFFF;
  EXPECT_EQ(a->id, "m" + to_hex(n));
  EXPECT_EQ(b->id, "m" + to_hex(n + 1));
}

TEST_F(MemoryStore, ForgetMatchingByIdTextAndSkillName) {
  write_text(file(), R"({"facts":[{"id":"m1","text":"Staging is slow","added":1},
    {"id":"m2","text":"mentions m1 and abc","added":2},{"id":"abc","text":"three","added":3},
    {"id":"m4","text":"The STAGING box","added":4}],
    "skills":[{"name":"ABC","when":"w","steps":"s","uses":0,"updated":0},{"name":"m1","when":"","steps":"","uses":0,"updated":0}]})");
  // The query is trimmed and matched in any case. Here it names fact id abc and skill ABC, and
  // only those go, though another fact's text contains abc. Removed facts are listed by text, then
  // skills as skill: plus the name.
  auto r = memory::forget_matching(" abc ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"three", "skill: ABC"}));
  // staging names no id, so the facts whose text contains it in any case are removed; a later
  // query that matches nothing still succeeds with an empty list.
  r = memory::forget_matching("staging");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"Staging is slow", "The STAGING box"}));
  r = memory::forget_matching("nothing like it");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(fact_texts(), (std::vector<std::string>{"mentions m1 and abc"}));
}

TEST_F(MemoryStore, ForgetFactRemovesExactlyThatFact) {
  write_text(file(), R"({"facts":[{"id":"m1","text":"one","added":1},{"id":"m2","text":"has m1 inside","added":2}],
    "skills":[{"name":"m1","when":"","steps":"","uses":0,"updated":0}]})");
  // Only the fact with id m1 goes, not the fact mentioning m1 or the skill named m1. The result
  // holds the removed text, and a missing id succeeds with no value.
  auto r = memory::forget_fact("m1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value(), "one");
  auto m = memory::load_memory();
  ASSERT_EQ(m.facts.size(), 1u);
  EXPECT_EQ(m.facts[0].id, "m2");
  EXPECT_EQ(m.skills.size(), 1u);
  auto none = memory::forget_fact("m9");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(MemoryStore, RecallScoresAndCaps) {
  EXPECT_EQ(memory::recall_matching("anything"), "Nothing remembered about that.");
  for (int i = 0; i < 30; ++i) {
    g_now += 1;
    std::string t = "server note" + std::to_string(i) + (i == 17 ? " backup restore" : "");
    ASSERT_TRUE(memory::remember_fact(t));
  }
  ASSERT_TRUE(memory::save_skill("Restore", "after backup fails", "run restore"));
  // The fact holding all three query words comes first, and the skill is listed as skill Name:
  // when. Output stops at 25 lines of the 31 entries.
  std::string out = memory::recall_matching("server backup restore");
  auto lines = std::count(out.begin(), out.end(), '\n') + 1;
  EXPECT_EQ(lines, 25);
  EXPECT_TRUE(out.starts_with("- server note17 backup restore [m")) << out;
  EXPECT_NE(out.find("\n- skill Restore: after backup fails\n"), std::string::npos) << out;
  EXPECT_EQ(memory::recall_matching("to do it"), "Nothing remembered about that.");
}

TEST_F(MemoryStore, SkillsSaveRewriteAndFind) {
  // Name, when and steps are trimmed, and the inner false means nothing was overwritten. A later
  // save with the same name in other case overwrites, keeping the stored name deploy site but
  // taking the new steps.
  auto s = memory::save_skill(" deploy site ", " when shipping ", " 1. build\n2. push ");
  ASSERT_TRUE(s);
  EXPECT_FALSE(*s);
  s = memory::save_skill("Deploy Site", "w2", "s2");
  ASSERT_TRUE(s);
  EXPECT_TRUE(*s);
  auto m = memory::load_memory();
  ASSERT_EQ(m.skills.size(), 1u);
  EXPECT_EQ(m.skills[0].name, "deploy site");
  EXPECT_EQ(m.skills[0].steps, "s2");

  auto found = memory::find_skill("DEPLOY SITE");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->uses, 1u);
  // The exact lookup, in any case, counted one use; the partial match returns the skill without
  // counting another, as the stored count shows.
  auto partial = memory::find_skill("deploy");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->uses, 1u);
  EXPECT_EQ(memory::load_memory().skills[0].uses, 1u);
  auto blank = memory::find_skill("   ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->name, "deploy site");
  EXPECT_FALSE(memory::find_skill("unrelated"));
}

TEST_F(MemoryStore, FileFormAndReaderShapes) {
  ASSERT_TRUE(memory::remember_fact("a fact to keep"));
  ASSERT_TRUE(memory::save_skill("n", "w", "s"));
  // The file is indented by two spaces with no trailing newline, facts before skills. A new skill
  // starts at zero uses with updated set to now.
  EXPECT_EQ(read_text(file()),
            "{\n  \"facts\": [\n    {\n      \"id\": \"m" + to_hex(g_now % 0xFFFFFF) +
                "\",\n      \"text\": \"a fact to keep\",\n      \"added\": " + std::to_string(g_now) +
                "\n    }\n  ],\n  \"skills\": [\n    {\n      \"name\": \"n\",\n      \"when\": \"w\",\n"
                "      \"steps\": \"s\",\n      \"uses\": 0,\n      \"updated\": " + std::to_string(g_now) +
                "\n    }\n  ]\n}");
  EXPECT_EQ(Memory{}.write(), "{\n  \"facts\": [],\n  \"skills\": []\n}");

  // A top-level array of fact tuples is read as well.
  auto arr = Memory::parse(R"([[["m1","t",5]]])");
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->facts.size(), 1u);
  EXPECT_EQ(arr->facts[0], (Fact{"m1", "t", 5}));
  // Refused: null facts, a top array of three, uses of 2^32, a tuple with an extra element, a
  // negative time and a repeated key.
  for (const char* bad : {R"({"facts":null})", R"([[],[],[]])", R"({"skills":[{"uses":4294967296}]})",
                          R"({"facts":[["a","b",1,2]]})", R"({"facts":[{"added":-1}]})", R"({"facts":[],"facts":[]})"})
    EXPECT_FALSE(Memory::parse(bad)) << bad;
}

TEST_F(MemoryStore, UnreadableFileIsKeptAsideBeforeAnyChange) {
  const std::string bad = R"({"facts":[{"id":"m1","text":"precious","added":1}],})";
  write_text(file(), bad);
  // The trailing comma makes the file unparsable, so it reads as empty.
  EXPECT_TRUE(memory::load_memory().facts.empty());
  EXPECT_EQ(memory::recall_matching("precious"), "Nothing remembered about that.");
  EXPECT_EQ(read_text(file()), bad);  // reading alone changes nothing
  ASSERT_TRUE(memory::remember_fact("a new fact here"));
  // The first save moves the bad file aside, named with the current time, before writing the new
  // one.
  auto aside = data_dir / ("memory.json.bad-" + std::to_string(g_now));
  ASSERT_TRUE(std::filesystem::exists(aside));
  EXPECT_EQ(read_text(aside), bad);
  EXPECT_EQ(fact_texts(), (std::vector<std::string>{"a new fact here"}));
}

TEST_F(MemoryStore, FileThatCannotBeReadIsKeptAsideToo) {
  // A folder in the file's place stands for any memory.json that is there but cannot be read.
  std::filesystem::create_directory(file());
  write_text(file() / "inside", "kept");
  EXPECT_TRUE(memory::load_memory().facts.empty());
  ASSERT_TRUE(memory::remember_fact("a fact after the unreadable one"));
  auto aside = data_dir / ("memory.json.bad-" + std::to_string(g_now));
  EXPECT_EQ(read_text(aside / "inside"), "kept");
  EXPECT_EQ(fact_texts(), (std::vector<std::string>{"a fact after the unreadable one"}));
}

TEST_F(MemoryStore, FailedSavesAreReported) {
  ASSERT_TRUE(memory::remember_fact("kept before the folder locks"));
  const std::string before = read_text(file());
  {
    // A file size limit of nothing makes every write fail, for root too.
    NoFileWrites no_writes;
    EXPECT_FALSE(memory::remember_fact("this one cannot be saved"));
    EXPECT_FALSE(memory::save_skill("s", "w", "st"));
    EXPECT_FALSE(memory::forget_matching("kept before the folder locks"));
    EXPECT_FALSE(memory::forget_fact(memory::load_memory().facts[0].id));
    // Using a skill stays silent, and forgetting nothing is no failure.
    EXPECT_FALSE(memory::find_skill("s"));
    EXPECT_TRUE(memory::forget_matching("absent words"));
  }
  // The failed calls leave the file byte for byte as it was.
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir), {}), 1) << "a temporary file was left";
}

TEST_F(MemoryStore, SaveCreatesTheDataFolder) {
  auto nested = data_dir / "not" / "yet";
  test::set_env("QELT_DATA_DIR", nested.string());
  // Missing parent folders are created on save.
  ASSERT_TRUE(memory::remember_fact("makes its own folder"));
  EXPECT_TRUE(std::filesystem::exists(nested / "memory.json"));
}

TEST_F(MemoryStore, ConcurrentChangesLoseNothing) {
  std::vector<std::thread> workers;
  // Four threads save ten distinct skills each. All 40 must survive, so concurrent
  // read-change-write cycles must not overwrite one another.
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([w] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(memory::save_skill("skill" + std::to_string(w * 10 + i), "w", "s"));
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(memory::load_memory().skills.size(), 40u);
}

}  // namespace
}  // namespace qelt
