// The saved account at the maker's account service: account.json, its token sealed for this
// user, behind a process-wide cache; and the service's base address.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace qelt::account
