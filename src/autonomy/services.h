// The bodies of the autonomy threads the App starts at a normal start, each on a detached thread
// of its own: the wake loop, the local control and webhook server, the relay poll, the
// notification watch and the e-mail loop. The wake loop, the server, the relay poll and the
// notification watch and the e-mail pass live in wake.h, server.h, relay.h, watch.cpp and
// email_pass.h.
#pragma once

#include "agent/run_state.h"
#include "autonomy/email_pass.h"
#include "autonomy/relay.h"
#include "autonomy/server.h"
#include "autonomy/wake.h"

namespace qelt::autonomy {

void notification_thread();

}  // namespace qelt::autonomy
