// The body of one round's Messages request: the keys in their order, the system text with the
// agent's instructions and the facts of this computer, and the tools the mode allows. A crew
// worker's requests are built here too, in their own shape.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "os/platform_text.h"
#include "os/screen.h"
#include "state/settings.h"
#include "state/thread.h"

namespace qelt::agent {

// What a request body needs from the computer, read anew for every body.
struct HostFacts {
  os::ScreenSize screen;   // the primary screen in pixels
  std::string home;        // the profile folder as shown, else the platform's root folder
  const os::PlatformTexts* texts = &os::platform_texts();
};

// The facts of this computer now, with the host's platform texts.
HostFacts read_host_facts();

// The fixed instructions that open the system text.
std::string instructions_text(const os::PlatformTexts& texts);

// The line that tells the model the mode.
std::string_view mode_line(Mode mode);

// The whole system text of a thread's request.
std::string make_system_text(const Thread& thread, const Settings& settings, const HostFacts& host);

// What sets one kind of request body apart from another.
struct RequestShape {
  int max_tokens = 64000;
  bool tools_after_messages = false;  // a worker's tools follow its messages; the turn's end the body
  bool show_thinking = true;          // the turn asks for summarised thinking, which it shows
  bool fallbacks = true;              // the turn lets the provider fall back (never for a haiku model)
};

// A turn's request and a crew worker's.
inline constexpr RequestShape TURN_REQUEST{64000, false, true, true};
inline constexpr RequestShape CREW_REQUEST{32000, true, false, false};

// What goes into one body.
struct RequestParts {
  std::string_view model;
  std::string_view effort;
  std::string system;        // the system text, sent as one text block
  json::Value messages;      // the conversation, as sent
  json::Value tools;         // the tools array; left out when empty
  bool text_only = false;    // tool_choice none: the model may only answer in text
};

// The body, keys in order: model, max_tokens, stream, system, messages, (tools,) thinking,
// output_config, cache_control, fallbacks, (tools,) tool_choice; each key the shape or the parts
// leave out is absent.
json::Value build_request(const RequestShape& shape, RequestParts parts);

// The request body of one round: model, max_tokens, stream, system, the thread's messages,
// thinking, output_config, cache_control, fallbacks (not for a haiku model) and the tools of
// the mode (absent in Chat).
json::Value build_turn_request(const Thread& thread, const Settings& settings, const HostFacts& host);

}  // namespace qelt::agent
