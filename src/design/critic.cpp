/*
 * Builds one streamed Messages request from the brief and a capture's shots, sends it with the
 * critic's system text, and turns the reply into a review or into a failure that carries what it
 * cost. review looks up a credential first, then assembles the content, then the request body.
 * verdict_text is separate and only strips a leading label from whatever text it is given.
 */
#include "design/critic.h"

#include "model/claude.h"
#include "model/credential.h"
#include "model/facts.h"
#include "base/text.h"
#include "tools/dispatch/tool_result.h"

#include <fmt/format.h>

namespace qelt::critic {

using json::Value;

// A raw string, so its quotes and line breaks reach the model exactly as written; the reply shape
// it asks for opens with "Verdict:", the same prefix that verdict_text removes.
const std::string_view SYSTEM_PROMPT =
    R"PROMPT(You are the design director of a small studio whose work regularly wins Site of the Day. You are reviewing screenshots of a page another designer made. You did not make it and you owe it nothing. Your job is to make it extraordinary, and the fastest way there is to name precisely what is ordinary.

Look hardest at the details, because that's where generated work gives itself away. These are the habits of AI-made pages; call out every instance you see, by where it is:
- Data furniture: hairline-ruled key/value tables, spec strips with four cells divided by vertical rules, numbered rows (01, 02, 03), stat rows of invented numbers, "almanac" or "log" panels, mini bar charts and calendars that decorate rather than help.
- Label noise: tiny uppercase tracked mono labels on everything (eyebrows over every heading, captions like "AT THE BARN", N° markers), dots and middots used as decoration, boxed status chips.
- Rules and boxes as structure: divider lines between every section and row, everything boxed or split into equal columns, borders doing the work composition should do.
- Same-everything rhythm: every section the same width, the same heading-paragraph-widget pattern, the same spacing, centred or 50/50 splits repeated down the page.
- Decoration without an idea: illustrations or effects that could belong to any brand, ornament dropped in to fill space.
- Weak type moments: a display face used at one size everywhere, no real scale contrast, italic used as a crutch, body text too grey to read.
- Anything that looks unfinished: half-loaded states, empty charts, clipped or overlapping elements, cramped phone layouts.

Then judge it as a whole: does it feel authored, made for this one business and impossible to mistake for another? Is there a moment someone would remember? Is the composition bold (scale, contrast, cropping, overlap, negative space) or polite?

Be specific and concrete. Point at things by where they are on the page. For each problem, say what a great studio would do instead, in a way that could be built: not "make it more premium" but "drop the spec table; set the ABV as a 200px numeral bleeding off the bottle's edge". Prefer fewer, larger, more crafted moments over more components. Don't pad with praise.

Reply in this shape:
Verdict: one or two sentences, and a score from 1 to 10 for how close this is to award-level.
Cut: each element that should go, and why it reads as filler.
Redo: each element worth keeping in spirit but executed better, with the concrete better version.
Keep: what is genuinely good and should survive.
The one change that would lift it most.)PROMPT";

std::expected<CriticReview, CriticFailure> review(std::string_view model, const std::vector<design::Shot>& shots,
                                                  std::string_view brief, const std::atomic<bool>& stop) {
  // Without a credential nothing is sent, so this failure costs 0.
  const std::optional<std::string> credential = claude::choose_credential();
  if (!credential) return std::unexpected(CriticFailure{"There's no Anthropic key for the critic.", 0.0});

  Value content = Value::array();
  // The brief comes first as one text block. The shots follow in their given order, each as a
  // label block plus an image block only when its model copy decodes, so a broken image never
  // reaches the service.
  content.push_back(ToolResult::text_block(
      fmt::format("The brief and what the designer was going for:\n{}\n\nThe page, screen by screen:", brief)));
  for (Value& block : design::shot_blocks(shots)) content.push_back(std::move(block));

  Value message = Value::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Value body = Value::object();
  body["model"] = std::string(model);
  // The ceiling on the reply's output tokens; thinking is requested adaptive with high effort.
  body["max_tokens"] = 16000;
  body["stream"] = true;
  body["system"] = std::string(SYSTEM_PROMPT);
  body["messages"] = Value::array({std::move(message)});
  body["thinking"] = Value::object({{"type", "adaptive"}});
  body["output_config"] = Value::object({{"effort", "high"}});

  // The stop flag goes to the stream, so a stopped turn ends the request; any error from the
  // client is reported with cost 0.
  auto reply = claude::stream_messages(*credential, body, stop, {});
  if (!reply) return std::unexpected(CriticFailure{reply.error().describe(), 0.0});

  std::string text = claude::text_of(reply->content);
  // The cost is computed before the emptiness check, so a whitespace-only answer still reports
  // what it cost, and its stop reason tells why there was no text.
  const double cost = claude::compute_request_cost(model, reply->usage);
  if (text::trim(text).empty())
    return std::unexpected(
        CriticFailure{fmt::format("The critic didn't answer (stop reason: {}).", reply->stop_reason), cost});
  // The text is returned untrimmed.
  return CriticReview{std::move(text), cost};
}

std::string verdict_text(std::string_view text) {
  constexpr std::string_view PREFIX = "Verdict:";
  while (text.starts_with(PREFIX)) text.remove_prefix(PREFIX.size());
  return std::string(text);
}

}  // namespace qelt::critic
