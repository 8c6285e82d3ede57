// The bodies of the autonomy threads the App starts at a normal start, each on a detached thread
// of its own: the wake loop, the local control and webhook server, the relay poll, the
// notification watch and the e-mail loop. Each returns at once until its loop is built.
#pragma once

#include "agent/run_state.h"

namespace qelt::autonomy {

void wake_thread(agent::SharedStateRef shared, agent::WindowHandle window);
void serve_http();
void relay_thread();
void notification_thread();
void email_thread();

}  // namespace qelt::autonomy
