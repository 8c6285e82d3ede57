// The body of one round's Messages request: the keys in their order, the system text with the
// agent's instructions and the facts of this computer, and the tools the mode allows.
#pragma once

#include <string>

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

// The request body of one round: model, max_tokens, stream, system, the thread's messages,
// thinking, output_config, cache_control, fallbacks (not for a haiku model) and the tools of
// the mode (absent in Chat).
json::Value build_turn_request(const Thread& thread, const Settings& settings, const HostFacts& host);

}  // namespace qelt::agent
