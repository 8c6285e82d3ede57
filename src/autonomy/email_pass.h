// The e-mail pass: the agent's mailbox is visited every 45 seconds; the outcome becomes the
// mailbox status, and each reply of the person a wake request that carries the e-mail.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "autonomy/email.h"
#include "autonomy/wake.h"

namespace qelt::autonomy {

inline constexpr std::size_t EMAIL_HANDLED_CAP = 500;
inline constexpr std::chrono::milliseconds EMAIL_PASS_INTERVAL{45'000};
inline constexpr std::string_view EMAIL_WAKE_SOURCE = "an email from you";

// The thread a reply belongs to: among the sent messages (Message-ID, thread; oldest first), the
// newest whose Message-ID is the reply's In-Reply-To or occurs in its References.
std::optional<std::string> thread_of_reply(const std::vector<std::pair<std::string, std::string>>& email_ids,
                                           const email::EmailReply& reply);

// One pass: loads the settings and visits the mailbox without holding the Store lock; sets
// email_status ("{address} · checked {time}", or the error text unchanged); each reply is
// recorded as handled (newest 500 kept), logged and queued as a wake request with its e-mail.
void check_email();

// A pass at once, then for ever `sleep` of 45 seconds and another pass.
[[noreturn]] void run_email_passes(const SleepFn& sleep);

// The e-mail thread's body.
[[noreturn]] void email_thread();

}  // namespace qelt::autonomy
