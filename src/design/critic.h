// The design critic: a second model request that sees only a capture's screenshots and the
// brief, cast as a studio's design director, and answers with a blunt review and a score.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "design/capture.h"

namespace qelt::critic {

// The system text of the critic's request.
extern const std::string_view SYSTEM_PROMPT;

struct CriticReview {
  std::string text;  // the reply's text blocks joined by line feeds, untrimmed
  double cost_usd = 0.0;
};

// Why there is no review; a request that was answered without text still cost money.
struct CriticFailure {
  std::string text;
  double cost_usd = 0.0;
};

// Sends one streamed request with the shots (label, then the model copy when it decodes) after
// the brief, through the shared Messages client.
std::expected<CriticReview, CriticFailure> review(std::string_view model, const std::vector<design::Shot>& shots,
                                                  std::string_view brief, const std::atomic<bool>& stop);

// The text with every leading "Verdict:" removed (case-sensitive).
std::string verdict_text(std::string_view text);

}  // namespace qelt::critic
