// Seeded random round trips through the data folder's readers: what is written reads back the same.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "state/memory.h"
#include "state/thread.h"
#include "support/random_text.h"

namespace qelt {
namespace {

using test::random_text;
using test::random_u64;

// Amounts are whole thousandths from 0 to 9999.999; for example, a draw of 1234567 becomes
// 1234.567.
double random_amount(std::mt19937_64& rng) { return static_cast<double>(rng() % 10'000'000) / 1000.0; }

Item random_item(std::mt19937_64& rng) {
  // rng() % 5 picks each of the five item kinds built below with equal weight.
  switch (rng() % 5) {
    case 0: return item::User{random_text(rng, 30)};
    case 1: return item::Text{random_text(rng, 30)};
    case 2: return item::Thinking{random_text(rng, 30)};
    case 3:
      // Tool status is cast from 1 or 2 only, so the value 0 is never produced here.
      return item::Tool{random_text(rng, 5), random_text(rng, 5),  random_text(rng, 10),
                        static_cast<ToolStatus>(1 + rng() % 2),     random_text(rng, 10),
                        random_text(rng, 20), random_text(rng, 20)};
    default: return item::Notice{random_text(rng, 20), rng() % 2 == 0};
  }
}

Thread random_thread(std::mt19937_64& rng) {
  Thread t;
  t.id = std::to_string(random_u64(rng));
  t.title = random_text(rng, 12);
  t.created = random_u64(rng);
  t.updated = random_u64(rng);
  t.workdir = "/" + random_text(rng, 10);
  t.today = "2026-12-14";
  // Zero to three messages whose roles alternate, starting with "user", each with random content.
  for (std::size_t i = 0, n = rng() % 4; i < n; ++i) {
    json::Value m = json::Value::object();
    m["role"] = i % 2 ? "assistant" : "user";
    m["content"] = random_text(rng, 20);
    t.messages.push_back(std::move(m));
  }
  for (std::size_t i = 0, n = rng() % 6; i < n; ++i) t.items.push_back(random_item(rng));
  t.usage = Usage{random_u64(rng), random_u64(rng), random_u64(rng), random_u64(rng),
                  random_u64(rng), random_amount(rng), random_u64(rng), random_amount(rng)};
  t.memo = random_text(rng, 20);
  return t;
}

// The seed is fixed, so every run checks the same 3000 threads; the serialised text is printed on
// failure so the failing thread can be seen.
TEST(RoundTrip, RandomThreadsReadBackTheSame) {
  std::mt19937_64 rng(1103);
  for (int round = 0; round < 3000; ++round) {
    Thread t = random_thread(rng);
    auto text = t.to_json();
    ASSERT_TRUE(text);
    // Parsing must succeed and give a thread equal to the original, so every field written must be
    // read back.
    auto back = store::read_thread(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    ASSERT_EQ(*back, t) << *text;
  }
}

TEST(RoundTrip, RandomMemoriesReadBackTheSame) {
  std::mt19937_64 rng(1104);
  for (int round = 0; round < 3000; ++round) {
    Memory m;
    for (std::size_t i = 0, n = rng() % 5; i < n; ++i)
      m.facts.push_back(Fact{fmt::format("m{:x}", rng()), random_text(rng, 30), random_u64(rng)});
    for (std::size_t i = 0, n = rng() % 4; i < n; ++i)
      m.skills.push_back(Skill{random_text(rng, 8), random_text(rng, 20), random_text(rng, 40),
                               static_cast<std::uint32_t>(rng()), random_u64(rng)});
    // The Memory is written and parsed back, and the result must compare equal to the one written.
    auto back = Memory::parse(m.write());
    ASSERT_TRUE(back) << back.error() << "\n" << m.write();
    ASSERT_EQ(*back, m) << m.write();
  }
}

}  // namespace
}  // namespace qelt
