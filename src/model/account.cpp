#include "model/account.h"

#include "model/claude.h"
#include "base/base64.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "os/env.h"
#include "os/files.h"
#include "os/folders.h"
#include "os/platform_text.h"
#include "os/seal.h"
#include "os/shell_open.h"
#include "state/datadir.h"

#include <thread>

#include <fmt/format.h>

namespace qelt {
namespace account {
namespace {

using namespace std::chrono_literals;

// ---- the saved account ----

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

// ---- sign-in state ----

std::mutex g_link_lock;
LinkState g_link = LinkIdle{};

std::mutex g_status_lock;
AccountStatus g_status;

// ---- requests to the account service ----

struct Failure {
  unsigned status = 0;  // 0 when no answer came
  std::string text;     // the failure as the HTTP client words it
};

std::expected<std::string, Failure> call_service(const std::string& method, const std::string& url,
                                                 http::Headers headers, std::string body,
                                                 std::chrono::milliseconds limit) {
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.total_timeout = limit;
  req.connect_timeout = limit;
  auto res = http::perform(req);
  if (!res) {
    // An error status counts as such even when its body then failed to arrive.
    const auto& head = res.error().head;
    if (head && head->status >= 400)
      return std::unexpected(Failure{head->status, fmt::format("HTTP status {}", head->status)});
    return std::unexpected(Failure{0, res.error().text});
  }
  if (res->status >= 400) return std::unexpected(Failure{res->status, fmt::format("HTTP status {}", res->status)});
  return std::move(res->body);
}

std::expected<std::string, Failure> post_json(const std::string& url, const json::Value& body,
                                              std::chrono::milliseconds limit) {
  auto text = json::write_compact(body);
  if (!text) return std::unexpected(Failure{0, text.error()});
  return call_service("POST", url, {{"content-type", "application/json"}}, *text, limit);
}

// The body parsed as JSON; null when it is not JSON.
json::Value parse_reply(const std::string& body) {
  auto v = json::parse(body);
  return v ? std::move(*v) : json::Value(nullptr);
}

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

bool still_waiting() {
  std::lock_guard guard(g_link_lock);
  return std::holds_alternative<LinkWaiting>(g_link);
}

constexpr auto POLL_EVERY = 2s;
constexpr std::uint64_t WAIT_LIMIT_S = 600;
constexpr auto LINK_LIMIT = 20s;
constexpr auto ME_LIMIT = 15s;

}  // namespace

std::string read_base_url() {
  std::string base(DEFAULT_BASE_URL);
  if (auto env = os::get_env("QELT_ACCOUNT_URL"); env && text::is_valid_utf8(*env) && !text::trim(*env).empty())
    base = *env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<Account> load_account() {
  std::lock_guard guard(g_cache.lock);
  if (!g_cache.loaded) {
    g_cache.account = read_account_file();
    g_cache.loaded = true;
  }
  return g_cache.account;
}

std::expected<void, std::string> save_account(const Account& account) {
  auto sealed = os::seal(account.token);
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
  std::lock_guard guard(g_cache.lock);
  g_cache.account = account;
  g_cache.loaded = true;
  return {};
}

void forget_account() {
  std::lock_guard guard(g_cache.lock);
  g_cache.account.reset();
  g_cache.loaded = true;
}

void reset_cache_for_tests() {
  std::lock_guard guard(g_cache.lock);
  g_cache.account.reset();
  g_cache.loaded = false;
}

LinkState read_link_state() {
  std::lock_guard guard(g_link_lock);
  return g_link;
}

void set_link_state(LinkState state) {
  std::lock_guard guard(g_link_lock);
  g_link = std::move(state);
}

void set_link_failed(std::string message) { set_link_state(LinkFailed{std::move(message)}); }

AccountStatus read_account_status() {
  std::lock_guard guard(g_status_lock);
  return g_status;
}

void fetch_plan(agent::WindowHandle window) {
  auto acc = load_account();
  if (!acc) return;
  auto body = call_service("GET", acc->base + "/api/desktop/me", {{"Authorization", "Bearer " + acc->token}}, {},
                           ME_LIMIT);
  if (!body) return;
  auto reply = json::parse(*body);
  if (!reply) return;
  bool plan = false;
  std::int64_t free_left = 0;
  if (reply->is_object()) {
    if (auto p = reply->find("plan"); p != reply->end() && p->is_boolean()) plan = p->get<bool>();
    if (auto f = reply->find("freeLeft"); f != reply->end()) {
      if (f->is_number_unsigned()) {
        if (f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) free_left = f->get<std::int64_t>();
      } else if (f->is_number_integer()) {
        free_left = f->get<std::int64_t>();
      }
    }
  }
  {
    std::lock_guard guard(g_status_lock);
    g_status.plan = plan;
    g_status.free_left = free_left;
  }
  agent::wake(window);
}

void run_device_link(std::string base, agent::WindowHandle window) { run_device_link(std::move(base), window, {}); }

void run_device_link(std::string base, agent::WindowHandle window, const LinkTiming& timing) {
  auto sleep = [&](std::chrono::milliseconds d) {
    if (timing.sleep)
      timing.sleep(d);
    else
      std::this_thread::sleep_for(d);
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

  set_link_state(LinkWaiting{code, url});
  // The code shows before the browser opens: opening waits for the desktop's opener.
  agent::wake(window);
  if (auto no_browser = os::get_env("QELT_NO_BROWSER"); !(no_browser && text::is_valid_utf8(*no_browser)))
    if (is_web_address(url)) (void)os::shell_open(url);

  std::uint64_t start = now_ms();
  json::Value poll_body = json::Value::object();
  poll_body["poll"] = poll;
  do {
    sleep(POLL_EVERY);
    if (!still_waiting()) return;
    auto answer = post_json(base + "/api/desktop/link/poll", poll_body, LINK_LIMIT);
    if (!answer) {
      if (answer.error().status == 410) return fail("The sign-in code expired. Try again.", window);
      continue;
    }
    json::Value r = parse_reply(*answer);
    if (text_of(r, "status") != "linked") continue;
    const json::Value empty = json::Value::object();
    const json::Value* who = &empty;
    if (auto a = r.find("account"); a != r.end()) who = &*a;
    Account acc{base, text_of(*who, "name"), text_of(*who, "email"), text_of(r, "token")};
    // A link without a token would be stored, outrank any API key and fail every request.
    if (acc.token.empty()) return fail("QELT didn't give a sign-in token. Try again.", window);
    if (auto saved = save_account(acc); !saved) return fail(saved.error(), window);
    set_link_state(LinkIdle{});
    agent::wake(window);
    return;
  } while ((now_ms() - start) / 1000 < WAIT_LIMIT_S);  // whole seconds waited
  fail("Nobody approved it in time. Try again.", window);
}

}  // namespace account

namespace claude {
namespace {

// The key from one .env text: the first non-empty value of an "ANTHROPIC_API_KEY=" line.
std::optional<std::string> key_in_env_file(std::string_view text) {
  constexpr std::string_view PREFIX = "ANTHROPIC_API_KEY=";
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = text::trim(line);
    if (!line.starts_with(PREFIX)) continue;
    std::string_view value = text::trim(line.substr(PREFIX.size()));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
    while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> key_in_file(const std::filesystem::path& path) {
  auto text = os::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return key_in_env_file(*text);
}

}  // namespace

std::optional<std::string> find_api_key_in(const std::filesystem::path& data_folder,
                                           const std::optional<std::filesystem::path>& program_folder) {
  if (auto env = os::get_env("ANTHROPIC_API_KEY"); env && text::is_valid_utf8(*env)) {
    std::string_view trimmed = text::trim(*env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto key = key_in_file(data_folder / ".env")) return key;
  if (!program_folder || program_folder->empty()) return std::nullopt;
  std::filesystem::path dir = *program_folder;
  for (;;) {
    if (auto key = key_in_file(dir / ".env")) return key;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return std::nullopt;
}

std::optional<std::string> find_api_key() {
  return find_api_key_in(datadir::find_data_folder(), os::program_folder());
}

std::optional<std::string> choose_credential() {
  if (auto acc = account::load_account()) return std::string(ACCOUNT_PREFIX) + acc->token;
  return find_api_key();
}

}  // namespace claude
}  // namespace qelt
