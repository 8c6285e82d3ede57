// What the program knows about the models: the default model, the haiku test, the prices per
// million tokens (with the haiku tier chosen by the prompt's size) and a request's cost.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace qelt::claude {

// The model a new settings file names.
inline constexpr std::string_view DEFAULT_MODEL = "claude-haiku-5-5";

// Whether the model is a haiku model (its own prices, server tool versions and no fallbacks).
bool is_haiku(std::string_view model);

// US dollars per million tokens.
struct Prices {
  double input, output, cache_read, cache_write;
};

// The prices of a model not named otherwise.
inline constexpr Prices DEFAULT_PRICES{4.00, 20.00, 0.20, 5.00};
// A haiku prompt above this many tokens pays the higher tier.
inline constexpr std::uint64_t HAIKU_TIER_TOKENS = 100'000;
// US dollars per web search.
inline constexpr double SEARCH_USD = 0.01;

// The prices of the model for a prompt of this many tokens.
Prices prices_for(std::string_view model, std::uint64_t prompt_tokens);

// The cost in US dollars of these token counts at these prices.
double tokens_cost(const Prices& prices, std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                   std::uint64_t cache_write);

// The cost of a request in US dollars, from the model name and the reply's usage.
double compute_request_cost(std::string_view model, const json::Value& usage);

}  // namespace qelt::claude
