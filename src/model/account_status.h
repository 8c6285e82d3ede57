// The account's status for the thread rail: its plan and the free messages left.
#pragma once

#include <cstdint>
#include <optional>

#include "model/wake.h"

namespace qelt::account {

// The status of the account, for the thread rail.
struct AccountStatus {
  std::optional<bool> plan;     // unset until a fetch succeeds
  std::int64_t free_left = 0;   // free messages left
};

// The process-wide status, behind its own mutex (held only to read or replace).
AccountStatus read_account_status();

// Thread body: fetches the account's plan and free messages into AccountStatus and wakes the
// window; with no account or on any failure it changes nothing.
void fetch_plan(agent::WindowHandle window);

}  // namespace qelt::account
