// The webhook relay: a channel at the maker's relay service that gives webhooks a public address.
#pragma once

#include <expected>
#include <string>

#include "autonomy/autonomy.h"

namespace qelt::autonomy {

// QELT_RELAY_URL without trailing "/" when set and not blank, else the built-in base.
std::string relay_base();

// The stored channel when it was made at the current base; otherwise makes one, stores it and
// returns it. The error is a text for the model ("couldn't reach the relay: ...",
// "the relay didn't give a channel").
std::expected<Relay, std::string> register_relay();

}  // namespace qelt::autonomy
