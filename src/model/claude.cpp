// The Messages client: one request with its endpoint, headers, retries and back-off, and the
// texts of its errors.
#include "model/claude.h"
#include "base/json.h"

#include "model/account.h"
#include "model/turn_id.h"
#include "base/http.h"
#include "base/text.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace qelt::claude {
namespace {

using namespace std::chrono_literals;

constexpr auto CONNECT_TIMEOUT = 20s;
constexpr auto READ_TIMEOUT = 600s;
// With two retries, a request that gets no answer is tried at most three times.
constexpr unsigned MAX_TRANSPORT_RETRIES = 2;
constexpr unsigned MAX_STATUS_RETRIES = 3;
// Upper bound, in seconds, on any one back-off, whether it comes from retry-after or from
// doubling.
constexpr std::uint64_t MAX_WAIT_S = 30;
constexpr auto STEP = 100ms;

using json::member;
constexpr auto* member_text = &json::text_member;

// ---- waiting ----

std::mutex g_config_lock;
// The four-argument stream_messages copies this under g_config_lock for each request.
ClientConfig g_config;

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Waits `steps` steps of 100 ms, testing the stop flag before each; false when it was set.
bool wait_steps(std::uint64_t steps, const std::atomic<bool>& stop, const ClientConfig& config) {
  // The flag is tested before each sleep, not after the last. Callers test it again once the wait
  // is over.
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (stop.load()) return false;
    if (config.sleep)
      config.sleep(STEP);
    else
      real_sleep(STEP);
  }
  return true;
}

// The `retry-after` delay in seconds: decimal digits after an optional "+"; anything else
// (absent, empty, a date, a fraction, a sign alone, a negative or too large number) is nothing.
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view s = *header;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This overflow guard makes sure v * 10 + d fits in 64 bits; one more digit past the limit
    // gives nothing, not a wrapped number.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool is_retryable(unsigned status, const http::Headers& headers) {
  // Only 408, 409, 429 and 5xx can be retried. "x-should-retry: false" vetoes them, but no header
  // value can make another status retryable.
  bool candidate = status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
  if (!candidate) return false;
  auto should = http::find_header(headers, "x-should-retry");
  return !(should && *should == "false");
}

// ---- building an attempt ----

http::Request build_request(std::string_view credential, const std::string& body_text, const ClientConfig& config) {
  http::Request r;
  r.method = "POST";
  r.connect_timeout = CONNECT_TIMEOUT;
  r.read_timeout = READ_TIMEOUT;
  r.ca_file = config.ca_file;
  r.body = body_text;
  // In account mode the base comes from the saved account, or else from read_base_url. The token
  // is always the credential's text after the prefix, not the saved token.
  if (credential.starts_with(ACCOUNT_PREFIX)) {
    std::string base;
    if (auto acc = account::load_account())
      base = acc->base;
    else
      base = account::read_base_url();
    r.url = base + std::string(ACCOUNT_MESSAGES_PATH);
    std::string token(credential.substr(ACCOUNT_PREFIX.size()));
    r.headers = {{"content-type", "application/json"},
                 {"authorization", "Bearer " + token},
                 {"anthropic-version", std::string(API_VERSION)},
                 {"anthropic-beta", std::string(API_BETA)},
                 {"x-qelt-turn", agent::read_turn_id()}};
  } else {
    // In API-key mode the base comes from the configuration, which lets tests point requests at a
    // fake.
    r.url = config.api_base + std::string(MESSAGES_PATH);
    r.headers = {{"content-type", "application/json"},
                 {"x-api-key", std::string(credential)},
                 {"anthropic-version", std::string(API_VERSION)},
                 {"anthropic-beta", std::string(API_BETA)}};
  }
  return r;
}

}  // namespace

// ---- error texts ----

std::string extract_error_text(std::string_view body) {
  std::string text(body);
  // If the body is not JSON, or has no text "error"."message", the whole body is used.
  if (auto v = json::parse(body)) {
    if (const json::Value* err = member(*v, "error"); err && err->is_object())
      if (auto msg = member_text(*err, "message")) text = *msg;
  }
  return std::string(text::take_chars(text, ERROR_TEXT_CHARS));
}

std::string ApiError::describe() const {
  switch (kind) {
    case Kind::Stopped:
      return "Stopped.";
    case Kind::Http: {
      std::string error = extract_error_text(body);
      // A 401 whose body carries the service's account wording shows the service's own message;
      // any other 401 gets the fixed hint about the API key.
      if (status == 401)
        return text::contains(body, "QELT account") ? error : "The API key was refused. Check ANTHROPIC_API_KEY.";
      // For these statuses, a body with the service's or plan wording is shown bare, without the
      // "API answered" prefix.
      if ((status == 402 || status == 403 || status == 429) &&
          (text::contains(body, "QELT") || text::contains(body, "plan")))
        return error;
      return fmt::format("The API answered {}: {}", status, error);
    }
    case Kind::Transport:
      return fmt::format("Couldn't reach the API: {}", message);
    case Kind::Stream:
      return fmt::format("The API stopped the reply: {}", message);
  }
  // This is reached only for a Kind value outside the listed ones.
  return {};
}

// ---- the request ----

void install_client_config(ClientConfig config) {
  std::lock_guard guard(g_config_lock);
  g_config = std::move(config);
}

std::expected<StreamedReply, ApiError> stream_messages(std::string_view credential, const json::Value& body,
                                                       const std::atomic<bool>& stop, const EventFn& on_event) {
  ClientConfig config;
  {
    std::lock_guard guard(g_config_lock);
    // The configuration is copied so that no lock is held during the request, which can last up to
    // the read time-out.
    config = g_config;
  }
  return stream_messages(credential, body, stop, on_event, config);
}

std::expected<StreamedReply, ApiError> stream_messages(std::string_view credential, const json::Value& body,
                                                       const std::atomic<bool>& stop, const EventFn& on_event,
                                                       const ClientConfig& config) {
  // A stop set before the call gives Stopped without anything being sent.
  if (stop.load()) return std::unexpected(ApiError::stopped());
  auto body_text = json::write_compact(body);
  if (!body_text) return std::unexpected(ApiError::transport("the request could not be written: " + body_text.error()));

  // One counter serves both kinds of retry. For example, after one transport retry (n = 1), an
  // error status allows only two more retries before n reaches 3.
  unsigned n = 0;
  for (;;) {
    http::Request req = build_request(credential, *body_text, config);
    // Each attempt gets a fresh assembler, so a retry never mixes in blocks from an earlier
    // attempt.
    StreamAssembler assembler(&stop, on_event);
    std::optional<ApiError> stream_error;
    req.should_stop = [&stop] { return stop.load(); };
    req.on_chunk = [&](const http::Head&, std::string_view chunk) {
      stream_error = assembler.feed(chunk);
      // Returning false aborts the transfer, and perform then reports Aborted with stream_error
      // set.
      return !stream_error;
    };

    auto res = http::perform(req);
    unsigned status = 0;
    const http::Headers* headers = nullptr;
    std::string error_body;
    if (res) {
      status = res->status;
      headers = &res->headers;
      error_body = std::move(res->body);
    } else {
      switch (res.error().kind) {
        case http::Error::Kind::Stopped:
          return std::unexpected(ApiError::stopped());
        case http::Error::Kind::Aborted:
          // An abort that the assembler did not cause is treated as a stop.
          return std::unexpected(stream_error.value_or(ApiError::stopped()));
        case http::Error::Kind::Transport:
          break;
      }
      const auto& head = res.error().head;
      // With no head nothing was received. A 2xx head means the stream broke after events may
      // already have reached on_event, so a retry could repeat them.
      if (!head || (head->status >= 200 && head->status < 300)) {
        // No answer at all, or the stream broke: nothing is retried once it has begun.
        if (head || n >= MAX_TRANSPORT_RETRIES) return std::unexpected(ApiError::transport(res.error().text));
        // 20 steps of 100 ms is a 2 s pause before each transport retry.
        if (!wait_steps(20, stop, config)) return std::unexpected(ApiError::stopped());
        ++n;
        if (stop.load()) return std::unexpected(ApiError::stopped());
        continue;
      }
      // An error status whose body could not be read: the body is empty.
      status = head->status;
      headers = &head->headers;
    }

    if (status >= 200 && status < 300) {
      // end handles a last line with no line feed; an error in it wins over the reply.
      if (auto err = assembler.end()) return std::unexpected(std::move(*err));
      return assembler.finish();
    }

    // Without a usable retry-after the wait doubles: n = 0 gives 2 s, n = 1 gives 4 s, n = 2 gives
    // 8 s.
    std::uint64_t delay =
        parse_retry_after(http::find_header(*headers, "retry-after")).value_or(std::uint64_t{1} << (n + 1));
    // A retry-after of 45 is cut to 30 s, which is 300 steps below.
    std::uint64_t wait = std::min(delay, MAX_WAIT_S);
    // A body that is not valid UTF-8 is dropped, so the error text built from it is always
    // readable text.
    if (!text::is_valid_utf8(error_body)) error_body.clear();
    if (!is_retryable(status, *headers) || n >= MAX_STATUS_RETRIES)
      return std::unexpected(ApiError::http(static_cast<std::uint16_t>(status), std::move(error_body)));
    if (!wait_steps(10 * wait, stop, config)) return std::unexpected(ApiError::stopped());
    ++n;
    // The flag is tested again because wait_steps does not test it after its last sleep.
    if (stop.load()) return std::unexpected(ApiError::stopped());
  }
}

}  // namespace qelt::claude
