#include "model/claude.h"

#include "model/account.h"
#include "agent/turn_id.h"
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
constexpr unsigned MAX_TRANSPORT_RETRIES = 2;
constexpr unsigned MAX_STATUS_RETRIES = 3;
constexpr std::uint64_t MAX_WAIT_S = 30;
constexpr auto STEP = 100ms;

// ---- small JSON readers ----

using json::member;
constexpr auto* member_text = &json::text_member;

std::uint64_t event_index(const json::Value& event) { return json::count_member(event, "index").value_or(0); }

std::string block_type(const json::Value& block) { return member_text(block, "type").value_or(""); }

bool is_tool_block(const json::Value& block) {
  std::string t = block_type(block);
  return t == "tool_use" || t == "server_tool_use";
}

std::optional<ToolCall> take_next(const json::Value& blocks, std::size_t& pos, bool server_too) {
  if (!blocks.is_array()) return std::nullopt;
  while (pos < blocks.size()) {
    const json::Value& b = blocks[pos++];
    std::string t = block_type(b);
    if (t != "tool_use" && !(server_too && t == "server_tool_use")) continue;
    ToolCall call;
    call.id = member_text(b, "id").value_or("");
    call.name = member_text(b, "name").value_or("");
    if (const json::Value* in = member(b, "input")) call.input = *in;
    return call;
  }
  return std::nullopt;
}

// ---- waiting ----

std::mutex g_config_lock;
ClientConfig g_config;

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// Waits `steps` steps of 100 ms, testing the stop flag before each; false when it was set.
bool wait_steps(std::uint64_t steps, const std::atomic<bool>& stop, const ClientConfig& config) {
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
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool is_retryable(unsigned status, const http::Headers& headers) {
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
      if (status == 401)
        return text::contains(body, "QELT account") ? error : "The API key was refused. Check ANTHROPIC_API_KEY.";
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
  return {};
}

// ---- blocks ----

void append_to_field(json::Value& block, std::string_view key, std::string_view text) {
  if (block.is_null()) block = json::Value::object();
  if (!block.is_object()) return;
  auto it = block.find(key);
  if (it != block.end() && it->is_string())
    it->get_ref<std::string&>().append(text);
  else
    block[std::string(key)] = std::string(text);
}

std::optional<ToolCall> take_next_tool_use(const json::Value& blocks, std::size_t& pos) {
  return take_next(blocks, pos, false);
}

std::optional<ToolCall> take_next_tool_block(const json::Value& blocks, std::size_t& pos) {
  return take_next(blocks, pos, true);
}

// ---- the stream ----

StreamAssembler::StreamAssembler(const std::atomic<bool>* stop, EventFn on_event)
    : stop_(stop), on_event_(std::move(on_event)) {}

void StreamAssembler::emit(const StreamEvent& e) {
  if (on_event_) on_event_(e);
}

std::optional<ApiError> StreamAssembler::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      pending_.append(bytes.substr(start));
      return std::nullopt;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    line.append(bytes.substr(start, lf - start));
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto err = handle_line(line)) return err;
  }
}

std::optional<ApiError> StreamAssembler::handle_line(std::string_view line) {
  if (stop_ && stop_->load()) return ApiError::stopped();
  if (!text::is_valid_utf8(line)) return ApiError::transport("the stream held a line that is not valid UTF-8");
  if (line.starts_with("data:")) {
    data_.append(text::trim_start(line.substr(5)));
    return std::nullopt;
  }
  if (!line.empty() || data_.empty()) return std::nullopt;
  auto event = json::parse(data_);
  data_.clear();
  if (!event) return std::nullopt;  // not JSON: dropped
  return handle_event(*event);
}

std::optional<ApiError> StreamAssembler::handle_event(const json::Value& event) {
  std::string type = member_text(event, "type").value_or("");
  std::uint64_t index = event_index(event);

  if (type == "content_block_start") {
    if (index > blocks_.size() + BLOCK_INDEX_MARGIN)
      return ApiError::stream(fmt::format("a content block started at index {}, past the blocks so far", index));
    while (blocks_.size() < index + 1) {
      blocks_.emplace_back(nullptr);
      inputs_.emplace_back();
    }
    const json::Value* cb = member(event, "content_block");
    blocks_[index] = cb ? *cb : json::Value(nullptr);
    const json::Value& b = blocks_[index];
    emit(BlockStart{index, member_text(b, "name"), member_text(b, "id"), block_type(b), &b});
  } else if (type == "content_block_delta") {
    if (index >= blocks_.size()) return std::nullopt;
    json::Value& block = blocks_[index];
    const json::Value* delta = member(event, "delta");
    static const json::Value EMPTY = json::Value::object();
    const json::Value& d = delta ? *delta : EMPTY;
    std::string dtype = member_text(d, "type").value_or("");
    if (dtype == "text_delta") {
      std::string t = member_text(d, "text").value_or("");
      append_to_field(block, "text", t);
      emit(TextDelta{index, std::move(t)});
    } else if (dtype == "thinking_delta") {
      std::string t = member_text(d, "thinking").value_or("");
      append_to_field(block, "thinking", t);
      emit(ThinkingDelta{index, std::move(t)});
    } else if (dtype == "signature_delta") {
      if (block.is_null()) block = json::Value::object();
      if (block.is_object()) {
        const json::Value* sig = member(d, "signature");
        block["signature"] = sig ? *sig : json::Value(nullptr);
      }
    } else if (dtype == "citations_delta") {
      if (block.is_null()) block = json::Value::object();
      if (block.is_object()) {
        const json::Value* c = member(d, "citation");
        json::Value citation = c ? *c : json::Value(nullptr);
        auto it = block.find("citations");
        if (it != block.end() && it->is_array())
          it->push_back(std::move(citation));
        else
          block["citations"] = json::Value::array({std::move(citation)});
      }
    } else if (dtype == "input_json_delta") {
      std::string piece = member_text(d, "partial_json").value_or("");
      inputs_[index].append(piece);
      emit(InputDelta{index, std::move(piece)});
    }
  } else if (type == "content_block_stop") {
    if (index < blocks_.size() && is_tool_block(blocks_[index])) {
      std::string trimmed(text::trim(inputs_[index]));
      if (!trimmed.empty()) {
        auto parsed = json::parse(trimmed);
        if (parsed && parsed->is_object())
          blocks_[index]["input"] = std::move(*parsed);
        else
          unparsed_.push_back({member_text(blocks_[index], "id").value_or(""), std::move(trimmed)});
      }
    }
    emit(BlockStop{});
  } else if (type == "message_start") {
    const json::Value* msg = member(event, "message");
    const json::Value* u = msg ? member(*msg, "usage") : nullptr;
    usage_ = u ? *u : json::Value::object();
  } else if (type == "message_delta") {
    if (const json::Value* d = member(event, "delta"))
      if (auto reason = member_text(*d, "stop_reason")) stop_reason_ = *reason;
    if (const json::Value* u = member(event, "usage"); u && u->is_object()) {
      if (!usage_.is_object()) usage_ = json::Value::object();
      for (const auto& [k, v] : u->items()) usage_[k] = v;
    }
  } else if (type == "error") {
    std::string message = "unknown error";
    if (const json::Value* e = member(event, "error"))
      if (auto m = member_text(*e, "message")) message = *m;
    return ApiError::stream(std::move(message));
  }
  return std::nullopt;
}

std::optional<ApiError> StreamAssembler::end() {
  if (pending_.empty()) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  return handle_line(line);
}

StreamedReply StreamAssembler::finish() {
  StreamedReply r;
  for (auto& b : blocks_)
    if (!b.is_null()) r.content.push_back(std::move(b));
  blocks_.clear();
  r.stop_reason = std::move(stop_reason_);
  r.usage = std::move(usage_);
  r.unparsed_inputs = std::move(unparsed_);
  return r;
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
    config = g_config;
  }
  return stream_messages(credential, body, stop, on_event, config);
}

std::expected<StreamedReply, ApiError> stream_messages(std::string_view credential, const json::Value& body,
                                                       const std::atomic<bool>& stop, const EventFn& on_event,
                                                       const ClientConfig& config) {
  if (stop.load()) return std::unexpected(ApiError::stopped());
  auto body_text = json::write_compact(body);
  if (!body_text) return std::unexpected(ApiError::transport("the request could not be written: " + body_text.error()));

  unsigned n = 0;
  for (;;) {
    http::Request req = build_request(credential, *body_text, config);
    StreamAssembler assembler(&stop, on_event);
    std::optional<ApiError> stream_error;
    req.should_stop = [&stop] { return stop.load(); };
    req.on_chunk = [&](const http::Head&, std::string_view chunk) {
      stream_error = assembler.feed(chunk);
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
          return std::unexpected(stream_error.value_or(ApiError::stopped()));
        case http::Error::Kind::Transport:
          break;
      }
      const auto& head = res.error().head;
      if (!head || (head->status >= 200 && head->status < 300)) {
        // No answer at all, or the stream broke: nothing is retried once it has begun.
        if (head || n >= MAX_TRANSPORT_RETRIES) return std::unexpected(ApiError::transport(res.error().text));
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
      if (auto err = assembler.end()) return std::unexpected(std::move(*err));
      return assembler.finish();
    }

    std::uint64_t delay =
        parse_retry_after(http::find_header(*headers, "retry-after")).value_or(std::uint64_t{1} << (n + 1));
    std::uint64_t wait = std::min(delay, MAX_WAIT_S);
    if (!text::is_valid_utf8(error_body)) error_body.clear();
    if (!is_retryable(status, *headers) || n >= MAX_STATUS_RETRIES)
      return std::unexpected(ApiError::http(static_cast<std::uint16_t>(status), std::move(error_body)));
    if (!wait_steps(10 * wait, stop, config)) return std::unexpected(ApiError::stopped());
    ++n;
    if (stop.load()) return std::unexpected(ApiError::stopped());
  }
}

// ---- cost ----

namespace {

struct Prices {
  double input, output, cache_read, cache_write;
};

std::uint64_t usage_count(const json::Value& usage, std::string_view key) {
  return json::count_member(usage, key).value_or(0);
}

}  // namespace

double compute_request_cost(std::string_view model, const json::Value& usage) {
  std::uint64_t input = usage_count(usage, "input_tokens");
  std::uint64_t output = usage_count(usage, "output_tokens");
  std::uint64_t cache_read = usage_count(usage, "cache_read_input_tokens");
  std::uint64_t cache_write = usage_count(usage, "cache_creation_input_tokens");
  std::uint64_t searches = 0;
  if (const json::Value* stu = member(usage, "server_tool_use")) searches = usage_count(*stu, "web_search_requests");

  Prices p{4.00, 20.00, 0.20, 5.00};
  if (text::contains(model, "haiku")) {
    // The prompt size chooses the tier; saturating so huge counts cannot wrap.
    std::uint64_t prompt = input;
    for (std::uint64_t add : {cache_read, cache_write}) prompt = (prompt > UINT64_MAX - add) ? UINT64_MAX : prompt + add;
    p = prompt <= 100'000 ? Prices{0.10, 0.50, 0.01, 0.125} : Prices{0.50, 2.50, 0.05, 0.625};
  } else if (text::contains(model, "sonnet")) {
    p = {2.00, 10.00, 0.10, 2.50};
  } else if (text::contains(model, "fable")) {
    p = {8.00, 40.00, 0.20, 10.00};
  }
  double tokens = static_cast<double>(input) * p.input + static_cast<double>(output) * p.output +
                  static_cast<double>(cache_read) * p.cache_read + static_cast<double>(cache_write) * p.cache_write;
  return tokens / 1'000'000.0 + static_cast<double>(searches) * 0.01;
}

}  // namespace qelt::claude
