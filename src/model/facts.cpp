// The model facts: prices and the tiers they depend on.
#include "model/facts.h"
#include "base/json.h"
#include "base/text.h"

#include <cstdint>

namespace qelt::claude {
namespace {

// A member that count_member yields nothing for counts as zero.
std::uint64_t usage_count(const json::Value& usage, std::string_view key) {
  return json::count_member(usage, key).value_or(0);
}

}  // namespace

bool is_haiku(std::string_view model) { return text::contains(model, "haiku"); }

Prices prices_for(std::string_view model, std::uint64_t prompt_tokens) {
  // Example: a haiku prompt of exactly 100,000 tokens still pays the lower tier, and one of
  // 100,001 pays the higher tier.
  if (is_haiku(model))
    return prompt_tokens <= HAIKU_TIER_TOKENS ? Prices{0.10, 0.50, 0.01, 0.125} : Prices{0.50, 2.50, 0.05, 0.625};
  // The names are tested in order, so a model name containing both haiku and sonnet gets haiku
  // prices.
  if (text::contains(model, "sonnet")) return {2.00, 10.00, 0.10, 2.50};
  if (text::contains(model, "fable")) return {8.00, 40.00, 0.20, 10.00};
  return DEFAULT_PRICES;
}

double tokens_cost(const Prices& p, std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                   std::uint64_t cache_write) {
  // Example at default prices: 2,000 input and 500 output tokens cost (8,000 + 10,000) / 1,000,000
  // = 0.018 USD.
  return (static_cast<double>(input) * p.input + static_cast<double>(output) * p.output +
          static_cast<double>(cache_read) * p.cache_read + static_cast<double>(cache_write) * p.cache_write) /
         1'000'000.0;
}

double compute_request_cost(std::string_view model, const json::Value& usage) {
  std::uint64_t input = usage_count(usage, "input_tokens");
  std::uint64_t output = usage_count(usage, "output_tokens");
  std::uint64_t cache_read = usage_count(usage, "cache_read_input_tokens");
  std::uint64_t cache_write = usage_count(usage, "cache_creation_input_tokens");
  std::uint64_t searches = 0;
  // Without a server_tool_use object no searches are charged.
  if (const json::Value* stu = json::member(usage, "server_tool_use")) searches = usage_count(*stu, "web_search_requests");

  // The prompt size chooses the tier; saturating so huge counts cannot wrap.
  std::uint64_t prompt = input;
  // Example: 90,000 input plus 20,000 cache-read tokens make a 110,000-token prompt, so a haiku
  // model charges every count at the higher tier.
  for (std::uint64_t add : {cache_read, cache_write}) prompt = (prompt > UINT64_MAX - add) ? UINT64_MAX : prompt + add;
  return tokens_cost(prices_for(model, prompt), input, output, cache_read, cache_write) +
         static_cast<double>(searches) * SEARCH_USD;
}

}  // namespace qelt::claude
