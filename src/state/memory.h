// The memory of the person: facts and learned skills in `memory.json`. Every operation reads
// the whole file; every change writes it whole through a temporary file under MEMORY_LOCK.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qelt {

struct Fact {
  std::string id;  // "m" and lower-case hex digits
  std::string text;
  std::uint64_t added = 0;
  bool operator==(const Fact&) const = default;
};

struct Skill {
  std::string name;
  std::string when;
  std::string steps;
  std::uint32_t uses = 0;
  std::uint64_t updated = 0;
  bool operator==(const Skill&) const = default;
};

struct Memory {
  std::vector<Fact> facts;    // oldest first
  std::vector<Skill> skills;
  bool operator==(const Memory&) const = default;

  // The file's pretty JSON.
  std::string write() const;
  // Parses the file's text; the error is a short reason.
  static std::expected<Memory, std::string> parse(std::string_view text);
};

namespace memory {

// Guards memory.json for every changing operation.
extern std::mutex MEMORY_LOCK;

// The memory as the file holds it; empty when the file is missing or unreadable.
Memory load_memory();

// Lower-cased words longer than two bytes, cut at every character that is not alphanumeric.
std::unordered_set<std::string> make_word_set(std::string_view text);

struct Remembered {
  std::string id;
  bool replaced = false;  // an existing fact on the same thing was replaced
};

// Remembers a fact, replacing the first one that shares at least 80% of the larger word set
// (or equals it, ASCII case aside, when either has no words). Fails only when the file could
// not be saved; the change is then not kept.
std::expected<Remembered, std::string> remember_fact(std::string_view fact);

// Removes every fact whose id equals the query or whose text contains it (queries longer than
// three bytes, case aside), and every skill of that name (ASCII case aside). Returns the
// removed fact texts, then "skill: <name>" lines. Fails when a removal could not be saved.
std::expected<std::vector<std::string>, std::string> forget_matching(std::string_view query);

// Removes exactly the fact with this id; returns its text, or nothing when no fact has it.
// Fails when the removal could not be saved.
std::expected<std::optional<std::string>, std::string> forget_fact(std::string_view id);

// Up to 25 lines of facts and skills sharing words with the query, best first; or
// "Nothing remembered about that.".
std::string recall_matching(std::string_view query);

// Saves a skill, rewriting the first one of the same name (ASCII case aside) and keeping its
// stored name and use count. Returns whether one was rewritten; fails when the save failed.
std::expected<bool, std::string> save_skill(std::string_view name, std::string_view when, std::string_view steps);

// Looks a skill up for use: a whole-name match (case aside) counts the use and is saved
// (a failed save is ignored); otherwise the first skill whose name contains the query or is
// contained in it, unchanged.
std::optional<Skill> find_skill(std::string_view name);

}  // namespace memory
}  // namespace qelt
