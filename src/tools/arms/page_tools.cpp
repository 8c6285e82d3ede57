// The page tools: capture_page photographs and measures a page for the model and the thread's
// board; critique_design captures a page and has the design critic review it.
#include "base/text.h"
#include "design/capture.h"
#include "design/critic.h"
#include "state/settings.h"
#include "tools/arms/page_tools.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

#include <fmt/format.h>

#include <charconv>

namespace qelt::tools {

// Reads a "N/10" score from free text. " out of " is first turned into "/", so "7.5 out of 10"
// becomes "7.5/10" and gives 7.5.
std::optional<float> review_score(std::string_view text) {
  std::string s;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(" out of ")) {
      s += '/';
      i += 8;
    } else {
      s += text[i++];
    }
  }
  const std::size_t at = s.find("/10");
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at;
  while (begin > 0 && ((s[begin - 1] >= '0' && s[begin - 1] <= '9') || s[begin - 1] == '.')) --begin;
  std::string_view number(s.data() + begin, at - begin);
  while (number.starts_with('.')) number.remove_prefix(1);
  while (number.ends_with('.')) number.remove_suffix(1);
  // Nothing numeric before "/10", as in "n/10", gives no score.
  if (number.empty()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // The whole span must parse: "1.2.3" stops at the second dot and is refused. Anything above 10,
  // such as "11/10", is also refused.
  if (ec != std::errc() || end != number.data() + number.size() || v > 10.0f) return std::nullopt;
  return v;
}

namespace {

// The review's verdict line, trimmed: the first line that begins with "verdict" in any case
// after its leading white space and is longer than the word; empty when there is none.
std::string_view verdict_line(std::string_view reply) {
  for (std::string_view line : text::split_lines(reply)) {
    const std::string_view start = text::trim_start(line);
    if (start.size() > 6 && text::ascii_iequal(start.substr(0, 7), "verdict")) return text::trim(line);
  }
  return {};
}

}  // namespace

// The score in the verdict line wins. Only when that line yields none is the whole reply searched,
// where the first "/10" counts.
std::optional<float> score_of_review(std::string_view reply) {
  const std::string verdict(text::trim(critic::verdict_text(verdict_line(reply))));
  if (auto score = review_score(verdict)) return score;
  return review_score(reply);
}

design::CaptureOptions capture_options(const json::Value& input, std::string_view url) {
  design::CaptureOptions options;
  const std::optional<std::string_view> purpose = opt_string(input, "purpose");
  // An absent `purpose` compares unequal to both words, so it falls to the local-page test below.
  if (purpose == "reference")
    options.purpose = CapturePurpose::Reference;
  else if (purpose == "check")
    options.purpose = CapturePurpose::Check;
  else
    options.purpose = design::is_local_url(url) ? CapturePurpose::Check : CapturePurpose::Reference;
  // The count's low 32 bits, unsigned: a huge value never becomes a negative count.
  options.screens = static_cast<std::uint32_t>(opt_count(input, "screens").value_or(1));
  if (auto at = opt_string(input, "at")) options.at = std::string(*at);
  // Phone and motion shots are on unless the call turns them off.
  options.phone = opt_flag(input, "phone").value_or(true);
  options.motion = opt_flag(input, "motion").value_or(true);
  return options;
}

namespace arms {

// Captures the page with the call's options and returns the screenshots followed by the text
// report. The measured capture is kept on the result for the thread's board.
ToolResult capture_page(const Call& call) {
  auto target = arg_string(call.input, "target");
  if (!target) return target.error();
  const std::string url = design::target_url(*target, call.workdir);

  const design::CaptureOptions options = capture_options(call.input, url);
  auto outcome = design::capture_page(url, options, call.stop);
  if (!outcome) return ToolResult::error(outcome.error());
  ToolResult r;
  r.content = design::shot_blocks(outcome->shots);
  r.content.push_back(ToolResult::text_block(outcome->report));
  // The page title is the summary, or the shot count when the page has no title.
  r.summary = outcome->capture.title.empty() ? fmt::format("{} images", outcome->shots.size())
                                             : outcome->capture.title;
  r.detail = std::move(outcome->report);
  r.capture = std::move(outcome->capture);
  return r;
}

// Captures the page with fixed options and sends the shots and the brief to the critic under the
// configured model. Replies with the review and its score, if one can be found.
ToolResult critique_design(const Call& call) {
  auto target = arg_string(call.input, "target");
  if (!target) return target.error();
  const std::string url = design::target_url(*target, call.workdir);
  auto brief = arg_string(call.input, "brief");
  if (!brief) return brief.error();

  // The call's own capture options are ignored here: four screens with phone and without motion,
  // always as a Check.
  design::CaptureOptions options;
  options.screens = 4;
  options.phone = true;
  options.motion = false;
  options.purpose = CapturePurpose::Check;
  auto outcome = design::capture_page(url, options, call.stop);
  if (!outcome) return ToolResult::error(outcome.error());

  auto review = critic::review(Settings::load().model, outcome->shots, *brief, call.stop);
  if (!review) {
    ToolResult failed = ToolResult::error(review.error().text);
    // A failed review can still have cost money, so its cost is carried on the error too.
    failed.extra_usd = review.error().cost_usd;
    return failed;
  }
  const std::optional<float> score = score_of_review(review->text);

  ToolResult r;
  r.content.push_back(
      ToolResult::text_block(fmt::format("Review from a design director who only saw the screenshots:\n\n{}", review->text)));
  // For example, a score of 7.5 shows as "7.5/10", and no score shows "reviewed".
  r.summary = score ? fmt::format("{}/10", *score) : std::string("reviewed");
  r.detail = review->text;
  r.capture = std::move(outcome->capture);
  r.extra_usd = review->cost_usd;
  return r;
}

}  // namespace arms
}  // namespace qelt::tools
