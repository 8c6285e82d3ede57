// The account at the maker's account service: the credential choice, the API key lookup, the
// saved account (account.json, its token sealed for this user) behind a process-wide cache,
// the device-link sign-in and the account's status.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/wake.h"

namespace qelt::account {

// The signed-in account in memory.
struct Account {
  std::string base;   // the account service base it was signed in against
  std::string name;
  std::string email;
  std::string token;  // the bearer token
  bool operator==(const Account&) const = default;
};

// The account service's built-in host and base (when QELT_ACCOUNT_URL is not given).
inline constexpr std::string_view DEFAULT_HOST = "qelt.app";
inline constexpr std::string_view DEFAULT_BASE_URL = "https://qelt.app";

// QELT_ACCOUNT_URL when set, valid Unicode and not blank (used untrimmed), else the built-in
// base; every final "/" removed.
std::string read_base_url();

// The saved account: account.json is read once per run (or until save/forget) and cached.
// A missing, malformed or foreign file (sealed for another user) gives no account.
std::optional<Account> load_account();

// Seals the token, writes account.json (base, name, email, sealed) in place and replaces the
// cache. The error is a text for the person; on error the cache is unchanged.
std::expected<void, std::string> save_account(const Account& account);

// Sets the cache to "no account" (the sign-out deletes the file and calls this).
void forget_account();

// Drops the cache so that the next load_account reads the file again (tests only).
void reset_cache_for_tests();

// ---- Sign-in and status ----------------------------------------------------------------

// The state of the device-link sign-in.
struct LinkIdle {};
struct LinkWaiting {
  std::string code;  // the code the approval page shows
  std::string url;   // the approval page; may be empty
};
struct LinkFailed {
  std::string message;
};
using LinkState = std::variant<LinkIdle, LinkWaiting, LinkFailed>;

// The status of the account, for the thread rail.
struct AccountStatus {
  std::optional<bool> plan;     // unset until a fetch succeeds
  std::int64_t free_left = 0;   // free messages left
};

// The process-wide records, each behind its own mutex (held only to read or replace).
LinkState read_link_state();
void set_link_state(LinkState state);
AccountStatus read_account_status();

// Replaces the link state by Failed with the message. Posts nothing.
void set_link_failed(std::string message);

// Waiting and the clock of the sign-in; tests make them instant.
struct LinkTiming {
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps for real
  std::function<std::uint64_t()> now_ms;                  // default: a steady clock in milliseconds
};

// Thread body: fetches the account's plan and free messages into AccountStatus and wakes the
// window; with no account or on any failure it changes nothing.
void fetch_plan(agent::WindowHandle window);

// Thread body: the device-link sign-in against `base` (see LinkState). Opens the approval
// page unless QELT_NO_BROWSER is set; polls every 2 s for up to 600 s.
void run_device_link(std::string base, agent::WindowHandle window);
void run_device_link(std::string base, agent::WindowHandle window, const LinkTiming& timing);

}  // namespace qelt::account

namespace qelt::claude {

// The credential for a model request: "qelt-account:" and the saved account's token, else the
// API key, else nothing.
std::optional<std::string> choose_credential();

// The developer's API key: ANTHROPIC_API_KEY, else an "ANTHROPIC_API_KEY=" line in the data
// folder's .env, then in the .env of the program's folder and each folder above it.
std::optional<std::string> find_api_key();

// find_api_key with the data folder and the program's folder given (nothing when the program's
// path is unknown).
std::optional<std::string> find_api_key_in(const std::filesystem::path& data_folder,
                                           const std::optional<std::filesystem::path>& program_folder);

}  // namespace qelt::claude
