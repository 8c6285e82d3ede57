#include "autonomy/relay.h"

#include "model/account.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "os/env.h"

#include <fmt/format.h>

namespace qelt::autonomy {

std::string relay_base() {
  if (auto v = os::get_env("QELT_RELAY_URL"); v && text::is_valid_utf8(*v) && !text::trim(*v).empty()) {
    std::string base = *v;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return std::string(account::DEFAULT_BASE_URL);
}

std::expected<Relay, std::string> register_relay() {
  const std::string base = relay_base();
  Store s = snapshot();
  if (s.relay && s.relay->base == base) return *s.relay;

  http::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/api/relay/channels", base);
  req.total_timeout = std::chrono::seconds(20);
  req.connect_timeout = std::chrono::seconds(20);
  auto resp = http::perform(req);
  if (!resp) return std::unexpected(fmt::format("couldn't reach the relay: {}", resp.error().text));
  if (resp->status >= 400)
    return std::unexpected(fmt::format("couldn't reach the relay: {}: status code {}", req.url, resp->status));
  if (!text::is_valid_utf8(resp->body)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto v = json::parse(resp->body);
  if (!v) return std::unexpected(v.error());
  std::string channel = json::text_or_empty(*v, "channel");
  std::string secret = json::text_or_empty(*v, "secret");
  if (channel.empty() || secret.empty()) return std::unexpected(std::string("the relay didn't give a channel"));
  Relay relay{base, channel, secret};
  with_store([&](Store& st) { st.relay = relay; });
  return relay;
}

}  // namespace qelt::autonomy
