#include "model/sign_in.h"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "model/account.h"
#include "model/account_service.h"
#include "os/env.h"
#include "os/shell_open.h"

namespace qelt::account {
namespace {

using namespace std::chrono_literals;

std::mutex g_link_lock;
// Woken at every change of the link state, so a link's wait between polls ends at once when it
// is cancelled or superseded.
std::condition_variable g_link_changed;
LinkState g_link = LinkIdle{};
// Counts the changes of the link state. A link polls only while the state is still the Waiting
// it set itself: any later change (Cancel, a sign-out, another link) ends it.
std::uint64_t g_link_changes = 0;
// A sign-in thread has been started and has not yet reached Waiting or Failed (or ended): the
// number of that start, 0 when none. Read and written under g_link_lock.
std::uint64_t g_starting = 0;
std::uint64_t g_starts = 0;

constexpr auto* text_of = &json::text_or_empty;

std::string device_name() {
  if (auto env = os::get_env("COMPUTERNAME"); env && !env->empty() && text::is_valid_utf8(*env)) return *env;
  std::string host = os::host_name();
  if (!host.empty() && text::is_valid_utf8(host)) return host;
  return "this PC";
}

std::string without_https(const std::string& base) {
  return base.starts_with("https://") ? base.substr(8) : base;
}

// Only web pages are opened: the address comes from the network.
bool is_web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

void fail(std::string message, agent::WindowHandle window) {
  set_link_failed(std::move(message));
  agent::wake(window);
}

// Replaces the state under the lock; the caller holds it.
void replace_locked(LinkState state) {
  if (!std::holds_alternative<LinkIdle>(state)) g_starting = 0;
  g_link = std::move(state);
  ++g_link_changes;
  g_link_changed.notify_all();
}

// Sets Waiting and returns the number of that change: the link's own mark.
std::uint64_t begin_waiting(LinkWaiting waiting) {
  std::lock_guard guard(g_link_lock);
  replace_locked(std::move(waiting));
  return g_link_changes;
}

bool still_mine(std::uint64_t mine) {
  std::lock_guard guard(g_link_lock);
  return g_link_changes == mine;
}

// Replaces the state only while it is still the link's own Waiting; false when it was not.
bool finish_if_mine(std::uint64_t mine, LinkState state) {
  std::lock_guard guard(g_link_lock);
  if (g_link_changes != mine) return false;
  replace_locked(std::move(state));
  return true;
}

// Waits `d`, or less once the state has changed since the link's own Waiting.
void wait_unless_changed(std::uint64_t mine, std::chrono::milliseconds d) {
  std::unique_lock lock(g_link_lock);
  g_link_changed.wait_for(lock, d, [&] { return g_link_changes != mine; });
}

constexpr auto POLL_EVERY = 2s;
constexpr std::uint64_t WAIT_LIMIT_S = 600;
constexpr auto LINK_LIMIT = 20s;

}  // namespace

LinkState read_link_state() {
  std::lock_guard guard(g_link_lock);
  return g_link;
}

void set_link_state(LinkState state) {
  std::lock_guard guard(g_link_lock);
  replace_locked(std::move(state));
}

void start_sign_in(agent::WindowHandle window) {
  std::uint64_t mine = 0;
  {
    // The test and the mark are one step, so two quick starts make one link.
    std::lock_guard guard(g_link_lock);
    if (std::holds_alternative<LinkWaiting>(g_link) || g_starting != 0) return;
    mine = g_starting = ++g_starts;
  }
  std::thread([base = read_base_url(), window, mine] {
    run_device_link(base, window);
    std::lock_guard guard(g_link_lock);
    if (g_starting == mine) g_starting = 0;
  }).detach();
}

void set_link_failed(std::string message) { set_link_state(LinkFailed{std::move(message)}); }

void run_device_link(std::string base, agent::WindowHandle window) { run_device_link(std::move(base), window, {}); }

void run_device_link(std::string base, agent::WindowHandle window, const LinkTiming& timing) {
  std::uint64_t mine = 0;
  auto sleep = [&](std::chrono::milliseconds d) {
    if (timing.sleep)
      timing.sleep(d);
    else
      wait_unless_changed(mine, d);
  };
  auto now_ms = [&]() -> std::uint64_t {
    if (timing.now_ms) return timing.now_ms();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };

  json::Value link_body = json::Value::object();
  link_body["name"] = device_name();
  auto link = post_json(base + "/api/desktop/link", link_body, LINK_LIMIT);
  if (!link) return fail(fmt::format("Couldn't reach {}: {}", without_https(base), link.error().text), window);

  json::Value reply = parse_reply(*link);
  std::string code = text_of(reply, "code");
  std::string poll = text_of(reply, "poll");
  std::string url = text_of(reply, "url");
  if (code.empty() || poll.empty()) return fail("QELT didn't give a sign-in code. Try again.", window);

  mine = begin_waiting(LinkWaiting{code, url});
  // The code shows before the browser opens: opening waits for the desktop's opener.
  agent::wake(window);
  if (auto no_browser = os::get_env("QELT_NO_BROWSER"); !(no_browser && text::is_valid_utf8(*no_browser)))
    if (is_web_address(url)) (void)os::shell_open(url);

  std::uint64_t start = now_ms();
  json::Value poll_body = json::Value::object();
  poll_body["poll"] = poll;
  // Ends without a word once the link is no longer the one waiting.
  auto end_with = [&](LinkState state) {
    if (finish_if_mine(mine, std::move(state))) agent::wake(window);
  };
  do {
    sleep(POLL_EVERY);
    if (!still_mine(mine)) return;
    auto answer = post_json(base + "/api/desktop/link/poll", poll_body, LINK_LIMIT);
    // A poll that was under way when the link was cancelled or replaced counts for nothing.
    if (!still_mine(mine)) return;
    if (!answer) {
      if (answer.error().status == 410) return end_with(LinkFailed{"The sign-in code expired. Try again."});
      continue;
    }
    json::Value r = parse_reply(*answer);
    if (text_of(r, "status") != "linked") continue;
    const json::Value empty = json::Value::object();
    const json::Value* who = &empty;
    if (auto a = r.find("account"); a != r.end()) who = &*a;
    Account acc{base, text_of(*who, "name"), text_of(*who, "email"), text_of(r, "token")};
    // A link without a token would be stored, outrank any API key and fail every request.
    if (acc.token.empty()) return end_with(LinkFailed{"QELT didn't give a sign-in token. Try again."});
    // Saved under the link's lock and only while the link is still its own: a Cancel or another
    // link that came while the reply was read leaves no account behind.
    {
      std::lock_guard guard(g_link_lock);
      if (g_link_changes != mine) return;
      if (auto saved = save_account(acc); saved)
        replace_locked(LinkIdle{});
      else
        replace_locked(LinkFailed{saved.error()});
    }
    agent::wake(window);
    return;
  } while ((now_ms() - start) / 1000 < WAIT_LIMIT_S);  // whole seconds waited
  end_with(LinkFailed{"Nobody approved it in time. Try again."});
}

}  // namespace qelt::account
