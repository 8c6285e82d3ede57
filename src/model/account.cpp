/*
 * Keeps the signed-in account on disk and in memory. read_account_file turns account.json into an
 * Account by decoding the JSON, base64-decoding the sealed field and unsealing it into the token.
 * load_account caches what that gives. save_account seals and writes the file, then replaces the
 * cache. forget_account and reset_cache_for_tests set the cache to "no account" or "not read".
 * Every public function holds g_cache.lock, so the account and its loaded flag always change
 * together.
 */
#include "model/account.h"

#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "base/text.h"
#include "os/env.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "os/seal.h"
#include "state/datadir.h"

namespace qelt::account {
namespace {

// loaded tells "not read yet" from "read and found nothing": with loaded true and no account, a
// missing or failed file is not read again until the cache is reset.
struct Cache {
  std::mutex lock;
  bool loaded = false;
  std::optional<Account> account;
};
Cache g_cache;

std::filesystem::path account_path() { return datadir::find_data_folder() / "account.json"; }

struct Stored {
  std::string base, name, email, sealed;
};

Stored read_stored(const json::Value& v) {
  json::Record r(v, "struct Stored", {"base", "name", "email", "sealed"});
  return Stored{json::field_string(r, "base"), json::field_string(r, "name"), json::field_string(r, "email"),
                json::field_string(r, "sealed")};
}

// Each failure gives nullopt rather than an error, so load_account simply sees no account. The
// failures are an unreadable file, invalid UTF-8, bad JSON, bad base64, a failed unseal (as for a
// file sealed for another user) and a token that is not UTF-8.
std::optional<Account> read_account_file() {
  auto text = os::read_file(account_path());
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto stored = json::decode<Stored>(*text, read_stored);
  if (!stored) return std::nullopt;
  auto sealed = base64::decode(stored->sealed);
  if (!sealed) return std::nullopt;
  auto token = os::unseal(*sealed);
  if (!token || !text::is_valid_utf8(*token)) return std::nullopt;
  return Account{stored->base, stored->name, stored->email, *token};
}

}  // namespace

std::string read_base_url() {
  std::string base(DEFAULT_BASE_URL);
  // trim only decides whether the value is blank; the value kept is the untrimmed one.
  if (auto env = os::get_env("QELT_ACCOUNT_URL"); env && text::is_valid_utf8(*env) && !text::trim(*env).empty())
    base = *env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<Account> load_account() {
  // The lock is held through the file read, so threads that call at once read the file only once.
  std::lock_guard guard(g_cache.lock);
  if (!g_cache.loaded) {
    g_cache.account = read_account_file();
    g_cache.loaded = true;
  }
  return g_cache.account;
}

std::expected<void, std::string> save_account(const Account& account) {
  auto sealed = os::seal(account.token);
  // When sealing fails nothing is written and the cache is untouched.
  if (!sealed) return std::unexpected(std::string(os::platform_texts().protect_failed));
  json::Value v = json::Value::object();
  v["base"] = account.base;
  v["name"] = account.name;
  v["email"] = account.email;
  v["sealed"] = base64::encode(*sealed);
  auto text = json::write_pretty(v);
  if (!text) return std::unexpected(text.error());
  auto path = account_path();
  (void)os::create_dirs(path.parent_path());
  if (auto w = os::write_file(path, *text, 0600); !w) return std::unexpected(w.error());
  (void)os::set_mode(path, 0600);
  // The cache is replaced only after the write succeeded, which keeps the promise that an error
  // leaves it unchanged.
  std::lock_guard guard(g_cache.lock);
  g_cache.account = account;
  g_cache.loaded = true;
  return {};
}

void forget_account() {
  std::lock_guard guard(g_cache.lock);
  g_cache.account.reset();
  // loaded stays true, so later loads report no account without reading the file, even while it
  // still exists.
  g_cache.loaded = true;
}

void reset_cache_for_tests() {
  std::lock_guard guard(g_cache.lock);
  g_cache.account.reset();
  g_cache.loaded = false;
}

}  // namespace qelt::account
