// The MIME library's one-time set-up, shared by reading and building mail.
#pragma once

namespace qelt::email {

// Initialises GMime once per process; safe from any thread.
void init_gmime();

}  // namespace qelt::email
