/*
 * Keeps the facts and skills in memory.json in the data folder. Each change takes MEMORY_LOCK,
 * reloads the file through load_for_change, edits that copy and writes it back through save, which
 * first moves an unreadable file aside. Plain reads through load_memory treat a missing or bad
 * file as empty. Facts are matched by word overlap from make_word_set and shared_words, skills by
 * name.
 */
#include "state/memory.h"

#include "base/json.h"
#include "base/text.h"
#include "os/files.h"
#include "state/clock.h"
#include "state/datadir.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace qelt {
namespace {

std::filesystem::path memory_path() { return datadir::find_data_folder() / "memory.json"; }

Fact read_fact(const json::Value& v) {
  json::Record r(v, "struct Fact", {"id", "text", "added"});
  return Fact{json::field_string(r, "id"), json::field_string(r, "text"), json::field_u64(r, "added")};
}

Skill read_skill(const json::Value& v) {
  json::Record r(v, "struct Skill", {"name", "when", "steps", "uses", "updated"});
  return Skill{json::field_string(r, "name"), json::field_string(r, "when"), json::field_string(r, "steps"),
               json::field_u32(r, "uses"), json::field_u64(r, "updated")};
}

// Both lists are optional in the file; a missing one stays empty.
Memory read_memory_value(const json::Value& v) {
  json::Record r(v, "struct Memory", {"facts", "skills"});
  Memory m;
  if (const json::Value* f = r.get("facts"))
    for (const auto& e : json::read_array(*f, "facts")) m.facts.push_back(read_fact(e));
  if (const json::Value* s = r.get("skills"))
    for (const auto& e : json::read_array(*s, "skills")) m.skills.push_back(read_skill(e));
  return m;
}

// The memory for a change, and whether a file is there that does not read (it is kept aside
// before the save writes over it).
struct Loaded {
  Memory memory;
  bool unreadable_file = false;
};

// A missing file gives an empty memory marked readable; a file that exists but fails to read, is
// not valid UTF-8 or fails to parse gives an empty memory marked unreadable.
Loaded load_for_change() {
  auto path = memory_path();
  auto text = os::read_file(path);
  // A file that is there but cannot be read is kept too; only a missing one starts empty.
  if (!text) return {Memory{}, os::path_exists(path)};
  if (!text::is_valid_utf8(*text)) return {Memory{}, true};
  auto m = Memory::parse(*text);
  if (!m) return {Memory{}, true};
  return {std::move(*m), false};
}

// An unreadable file is moved aside under the current ms before being replaced; a failed move
// stops the save only if the file is still there. The write goes through a temporary file with
// mode 0600.
std::expected<void, std::string> save(const Loaded& loaded) {
  auto path = memory_path();
  (void)os::create_dirs(path.parent_path());
  if (loaded.unreadable_file) {
    auto aside = os::move_aside(path, clock::read_now_ms());
    if (!aside && os::path_exists(path))
      return std::unexpected(fmt::format("Couldn't keep the unreadable memory.json aside: {}", aside.error()));
  }
  auto r = os::save_via_temp(path, loaded.memory.write(), 0600);
  if (!r) return std::unexpected(fmt::format("Couldn't save memory.json: {}", r.error()));
  return {};
}

// Counts the smaller set's words found in the larger: {use, the, app} against {the, app, now,
// here} gives 2.
std::size_t shared_words(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::size_t n = 0;
  for (const auto& w : small) n += large.contains(w);
  return n;
}

// Overlap over the larger set's size: 4 shared between sets of 5 and 5 words is 0.8, the same
// fact; 4 of 6 is 0.67, a new one. When either side has no word longer than two bytes, trimmed
// case-insensitive equality decides.
bool same_fact(std::string_view existing, std::string_view t, const std::unordered_set<std::string>& b) {
  auto a = memory::make_word_set(existing);
  if (!a.empty() && !b.empty()) {
    float ratio = static_cast<float>(shared_words(a, b)) / static_cast<float>(std::max(a.size(), b.size()));
    return ratio >= 0.8f;
  }
  return text::ascii_iequal(text::trim(existing), t);
}

}  // namespace

std::string Memory::write() const {
  json::Value v = json::Value::object();
  json::Value facts_v = json::Value::array();
  for (const auto& f : facts) {
    json::Value o = json::Value::object();
    o["id"] = f.id;
    o["text"] = f.text;
    o["added"] = f.added;
    facts_v.push_back(std::move(o));
  }
  json::Value skills_v = json::Value::array();
  for (const auto& s : skills) {
    json::Value o = json::Value::object();
    o["name"] = s.name;
    o["when"] = s.when;
    o["steps"] = s.steps;
    o["uses"] = s.uses;
    o["updated"] = s.updated;
    skills_v.push_back(std::move(o));
  }
  v["facts"] = std::move(facts_v);
  v["skills"] = std::move(skills_v);
  // Texts come from valid UTF-8 tool input; a stray invalid byte must not lose the memory.
  auto out = json::write_pretty(v);
  if (out) return *out;
  // On a failed write every text and id is decoded lossily and the write tried again; if that
  // fails too, an empty facts-and-skills document is returned.
  for (auto& f : v["facts"]) f["text"] = text::decode_lossy(f["text"].get<std::string>());
  for (auto& s : v["skills"])
    for (const char* k : {"name", "when", "steps"}) s[k] = text::decode_lossy(s[k].get<std::string>());
  for (auto& f : v["facts"]) f["id"] = text::decode_lossy(f["id"].get<std::string>());
  return json::write_pretty(v).value_or("{\n  \"facts\": [],\n  \"skills\": []\n}");
}

std::expected<Memory, std::string> Memory::parse(std::string_view text) {
  return json::decode<Memory>(text, read_memory_value);
}

namespace memory {

// Serialises the load-change-save of every changer here, so two changes can't read the same file
// and drop each other's edit; load_memory and recall_matching read without it.
std::mutex MEMORY_LOCK;

Memory load_memory() {
  auto text = os::read_file(memory_path());
  if (!text || !text::is_valid_utf8(*text)) return {};
  auto m = Memory::parse(*text);
  return m ? std::move(*m) : Memory{};
}

std::unordered_set<std::string> make_word_set(std::string_view t) {
  std::string low = text::to_lower(t);
  std::unordered_set<std::string> words;
  std::string_view s = low;
  std::size_t i = 0, start = 0;
  auto flush = [&](std::size_t end) {
    if (end - start > 2) words.emplace(s.substr(start, end - start));
  };
  while (i < s.size()) {
    std::size_t at = i;
    char32_t c = text::next_code_point(s, i);
    if (!text::is_alphanumeric(c)) {
      flush(at);
      start = i;
    }
  }
  flush(s.size());
  return words;
}

// A fact judged the same by same_fact gets the new text and time, keeps its id and is reported as
// updated; otherwise the id is "m" plus now modulo 0xFFFFFF in hex, counting up past clashes, so n
// 255 gives "mff", then "m100" if taken.
std::expected<Remembered, std::string> remember_fact(std::string_view fact) {
  std::string t(text::trim(fact));
  std::lock_guard lock(MEMORY_LOCK);
  Loaded l = load_for_change();
  std::uint64_t now = clock::read_now_ms();
  auto b = make_word_set(t);
  Remembered result;
  auto same = std::find_if(l.memory.facts.begin(), l.memory.facts.end(),
                           [&](const Fact& f) { return same_fact(f.text, t, b); });
  if (same != l.memory.facts.end()) {
    same->text = t;
    same->added = now;
    result = {same->id, true};
  } else {
    std::uint64_t n = now % 0xFFFFFF;
    std::string id;
    for (;;) {
      id = fmt::format("m{:x}", n);
      bool clash = std::any_of(l.memory.facts.begin(), l.memory.facts.end(), [&](const Fact& f) { return f.id == id; });
      if (!clash) break;
      ++n;
    }
    l.memory.facts.push_back(Fact{id, t, now});
    result = {id, false};
  }
  if (auto s = save(l); !s) return std::unexpected(s.error());
  return result;
}

std::expected<std::vector<std::string>, std::string> forget_matching(std::string_view query) {
  std::string q(text::trim(query));
  std::string low = text::to_lower(q);
  std::lock_guard lock(MEMORY_LOCK);
  Loaded l = load_for_change();
  std::vector<std::string> removed;
  std::erase_if(l.memory.facts, [&](const Fact& f) {
    // Facts go by exact id or, for queries of four or more characters, by case-insensitive
    // substring of the text; skills only by name compared with text::ascii_iequal.
    bool match = f.id == q || (low.size() > 3 && text::contains(text::to_lower(f.text), low));
    if (match) removed.push_back(f.text);
    return match;
  });
  std::erase_if(l.memory.skills, [&](const Skill& s) {
    bool match = text::ascii_iequal(s.name, q);
    if (match) removed.push_back(fmt::format("skill: {}", s.name));
    return match;
  });
  auto s = save(l);
  // A save error is reported only when something was removed.
  if (!s && !removed.empty()) return std::unexpected(s.error());
  return removed;
}

std::expected<std::optional<std::string>, std::string> forget_fact(std::string_view id) {
  std::lock_guard lock(MEMORY_LOCK);
  Loaded l = load_for_change();
  auto it = std::find_if(l.memory.facts.begin(), l.memory.facts.end(), [&](const Fact& f) { return f.id == id; });
  // An unknown id returns an empty optional without saving.
  if (it == l.memory.facts.end()) return std::optional<std::string>{};
  std::string text = it->text;
  l.memory.facts.erase(it);
  if (auto s = save(l); !s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(text)};
}

// Reads without the lock. Each fact or skill scores by words shared with the query; zero scores
// are left out, the stable sort keeps facts before skills and file order among ties, and at most
// 25 lines remain.
std::string recall_matching(std::string_view query) {
  Memory m = load_memory();
  auto w = make_word_set(query);
  struct Line {
    std::size_t score;
    std::string text;
  };
  std::vector<Line> lines;
  for (const auto& f : m.facts) {
    std::size_t score = shared_words(make_word_set(f.text), w);
    if (score > 0) lines.push_back({score, fmt::format("- {} [{}]", f.text, f.id)});
  }
  for (const auto& s : m.skills) {
    std::size_t score = shared_words(make_word_set(fmt::format("{} {} {}", s.name, s.when, s.steps)), w);
    if (score > 0) lines.push_back({score, fmt::format("- skill {}: {}", s.name, s.when)});
  }
  if (lines.empty()) return "Nothing remembered about that.";
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.score > b.score; });
  if (lines.size() > 25) lines.resize(25);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
  return out;
}

// A name equal to an existing skill's under text::ascii_iequal rewrites its trigger and steps,
// keeping its stored name and use count, and returns true; otherwise a new skill starts at 0 uses.
std::expected<bool, std::string> save_skill(std::string_view name, std::string_view when, std::string_view steps) {
  std::string n(text::trim(name)), w(text::trim(when)), st(text::trim(steps));
  std::lock_guard lock(MEMORY_LOCK);
  Loaded l = load_for_change();
  std::uint64_t now = clock::read_now_ms();
  bool rewritten = false;
  auto it = std::find_if(l.memory.skills.begin(), l.memory.skills.end(),
                         [&](const Skill& s) { return text::ascii_iequal(s.name, n); });
  if (it != l.memory.skills.end()) {
    it->when = w;
    it->steps = st;
    it->updated = now;
    rewritten = true;
  } else {
    l.memory.skills.push_back(Skill{n, w, st, 0, now});
  }
  if (auto s = save(l); !s) return std::unexpected(s.error());
  return rewritten;
}

// First, under the lock, an exact lower-cased name match counts a use, capped at the largest
// uint32, and the memory is saved; without a match, a fresh unlocked read returns the first skill
// whose name contains the query or lies inside it, counting no use.
std::optional<Skill> find_skill(std::string_view name) {
  std::string k = text::to_lower(text::trim(name));
  {
    std::lock_guard lock(MEMORY_LOCK);
    Loaded l = load_for_change();
    std::optional<Skill> found;
    for (auto& s : l.memory.skills) {
      if (text::to_lower(s.name) == k) {
        if (s.uses < std::numeric_limits<std::uint32_t>::max()) ++s.uses;
        found = s;
        break;
      }
    }
    // Counting a use must not break using a skill: a failed save stays silent.
    (void)save(l);
    if (found) return found;
  }
  Memory m = load_memory();
  for (const auto& s : m.skills) {
    std::string low = text::to_lower(s.name);
    if (text::contains(low, k) || text::contains(k, low)) return s;
  }
  return std::nullopt;
}

}  // namespace memory
}  // namespace qelt
