/*
 * Holds the process-wide AccountStatus behind g_status_lock. fetch_plan loads the saved account
 * and asks the service's /api/desktop/me route with the bearer token. It then reads "plan" and
 * "freeLeft" from the reply, replaces both fields under the lock, and wakes the window so the rail
 * redraws. read_account_status hands out a copy.
 */
#include "model/account_status.h"

#include <cstdint>
#include <mutex>

#include "model/account.h"
#include "model/account_service.h"

namespace qelt::account {
namespace {

using namespace std::chrono_literals;

// Used as both the connect and the total time-out of the status request.
constexpr auto ME_LIMIT = 15s;

std::mutex g_status_lock;
AccountStatus g_status;

}  // namespace

AccountStatus read_account_status() {
  std::lock_guard guard(g_status_lock);
  // A copy is returned, so callers read it with no lock held.
  return g_status;
}

void fetch_plan(agent::WindowHandle window) {
  auto acc = load_account();
  if (!acc) return;
  auto body = call_service("GET", acc->base + "/api/desktop/me", {{"Authorization", "Bearer " + acc->token}}, {},
                           ME_LIMIT);
  // On a failed request it returns before the lock, so the last status stays as it was.
  if (!body) return;
  auto reply = json::parse(*body);
  if (!reply) return;
  bool plan = false;
  std::int64_t free_left = 0;
  // Any JSON reply counts as a success. A reply that is not an object, or lacks the keys, still
  // sets plan to false and free_left to 0.
  if (reply->is_object()) {
    if (auto p = reply->find("plan"); p != reply->end() && p->is_boolean()) plan = p->get<bool>();
    if (auto f = reply->find("freeLeft"); f != reply->end()) {
      if (f->is_number_unsigned()) {
        // An unsigned count above INT64_MAX is ignored, leaving free_left at 0.
        if (f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) free_left = f->get<std::int64_t>();
      } else if (f->is_number_integer()) {
        // A negative count is kept as is.
        free_left = f->get<std::int64_t>();
      }
    }
  }
  {
    std::lock_guard guard(g_status_lock);
    g_status.plan = plan;
    g_status.free_left = free_left;
  }
  // The wake comes after the lock is released, so the window can read the status at once.
  agent::wake(window);
}

}  // namespace qelt::account
