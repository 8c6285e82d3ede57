// The Messages client: every model request of the program goes through stream_messages, which
// picks the endpoint and headers by the credential, retries what is worth retrying, reads the
// streamed answer and assembles the assistant's content blocks. Also the helpers every caller
// uses around a request: the error's text for the person, the text of an error body, and the
// walks over the tool blocks of a reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "model/facts.h"

namespace qelt::claude {

// A credential that starts with this is an account token (account mode); anything else is an
// API key.
inline constexpr std::string_view ACCOUNT_PREFIX = "qelt-account:";

// The model provider's base address; its Messages endpoint is API_BASE + MESSAGES_PATH.
inline constexpr std::string_view API_BASE = "https://api.anthropic.com";
inline constexpr std::string_view MESSAGES_PATH = "/v1/messages";
// The account service's Messages route, below the account's base.
inline constexpr std::string_view ACCOUNT_MESSAGES_PATH = "/api/desktop/messages";
inline constexpr std::string_view API_VERSION = "2026-10-21";
inline constexpr std::string_view API_BETA = "server-side-fallback-2026-07-01,thinking-binding-controls-2026-08-01";

// Most characters of an error text.
inline constexpr std::size_t ERROR_TEXT_CHARS = 300;
// A started block may lie at most this far beyond the blocks seen so far; a farther index is
// refused as a stream error, so a bad event cannot make the block list grow without bound.
inline constexpr std::uint64_t BLOCK_INDEX_MARGIN = 16;

// One streamed content-block event, handed to the caller as it arrives.
struct BlockStart {
  std::uint64_t index = 0;
  std::optional<std::string> name;  // the block's "name" when it is a text
  std::optional<std::string> id;    // the block's "id" when it is a text
  std::string type;                 // the block's "type", empty when it has none
  const json::Value* block = nullptr;  // the started block; valid only during the call
};
struct TextDelta {
  std::uint64_t index = 0;
  std::string text;
};
struct ThinkingDelta {
  std::uint64_t index = 0;
  std::string thinking;
};
struct InputDelta {
  std::uint64_t index = 0;
  std::string partial_json;
};
struct BlockStop {};

using StreamEvent = std::variant<BlockStart, TextDelta, ThinkingDelta, InputDelta, BlockStop>;
using EventFn = std::function<void(const StreamEvent&)>;

// A tool block whose streamed input did not make a JSON object.
struct UnparsedInput {
  std::string id;    // the block's "id", empty when it is not a text
  std::string text;  // the input as streamed, trimmed
  bool operator==(const UnparsedInput&) const = default;
};

// The result of a request that completed.
struct StreamedReply {
  json::Value content = json::Value::array();  // the assistant's blocks in index order
  std::string stop_reason;                      // empty when the stream named none
  json::Value usage = json::Value::object();
  std::vector<UnparsedInput> unparsed_inputs;
};

// Why a request gave no reply.
struct ApiError {
  enum class Kind : std::uint8_t {
    Stopped,    // the stop flag was seen set
    Http,       // an error status: `status` and `body`
    Transport,  // connecting, TLS, sending or reading failed: `message`
    Stream,     // the stream carried an "error" event (or a refused event): `message`
  };
  Kind kind = Kind::Stopped;
  std::uint16_t status = 0;
  std::string body;
  std::string message;

  static ApiError stopped() { return {Kind::Stopped, 0, {}, {}}; }
  static ApiError http(std::uint16_t status, std::string body) { return {Kind::Http, status, std::move(body), {}}; }
  static ApiError transport(std::string text) { return {Kind::Transport, 0, {}, std::move(text)}; }
  static ApiError stream(std::string text) { return {Kind::Stream, 0, {}, std::move(text)}; }

  // The text shown to the person.
  std::string describe() const;
};

// What the tool-block walks yield.
struct ToolCall {
  std::string id;
  std::string name;
  json::Value input;  // null when the block has none
};

// The "error"."message" text of a JSON error body, else the whole body; at most 300 characters.
std::string extract_error_text(std::string_view body);

// The text blocks of a reply's content joined by line feeds (a block whose "text" is not a text
// is skipped); empty when the content is not an array.
std::string text_of(const json::Value& content);

// Appends text to a block's key: a null block becomes an object first; a key that is absent or
// not a text is set to the text. A block that is neither null nor an object is left alone.
void append_to_field(json::Value& block, std::string_view key, std::string_view text);

// The next "tool_use" block at or after `pos` in an array of content blocks, advancing `pos`
// past it; nothing at the end.
std::optional<ToolCall> take_next_tool_use(const json::Value& blocks, std::size_t& pos);
// As take_next_tool_use, for "tool_use" and "server_tool_use" blocks.
std::optional<ToolCall> take_next_tool_block(const json::Value& blocks, std::size_t& pos);

// Every "tool_use" block of a reply's content, in order: the calls the program runs.
std::vector<ToolCall> tool_uses_of(const json::Value& blocks);

// Turns the bytes of a streamed answer into content blocks and events. Feed the body in pieces
// as they arrive (any split); each complete line is handled at once.
class StreamAssembler {
 public:
  // `stop` may be null; `on_event` is called for each StreamEvent.
  StreamAssembler(const std::atomic<bool>* stop, EventFn on_event);

  // Handles the complete lines in the bytes. An error ends the stream: feed no more.
  std::optional<ApiError> feed(std::string_view bytes);
  // The body has ended: handles a last line that no line feed ended (the stop flag and the
  // UTF-8 check apply to it as to every line).
  std::optional<ApiError> end();
  // The reply assembled so far (placeholders removed). Data after the last empty line is dropped.
  StreamedReply finish();

 private:
  std::optional<ApiError> handle_line(std::string_view line);
  std::optional<ApiError> handle_event(const json::Value& event);
  void emit(const StreamEvent& e);

  const std::atomic<bool>* stop_;
  EventFn on_event_;
  std::string pending_;  // bytes of a line not yet ended
  std::string data_;     // the data lines of the event being read
  std::vector<json::Value> blocks_;
  std::vector<std::string> inputs_;  // streamed input text, one per block
  json::Value usage_ = json::Value::object();
  std::string stop_reason_;
  std::vector<UnparsedInput> unparsed_;
};

// How the client reaches the service and waits; tests point it at a fake and wait no time.
struct ClientConfig {
  // The base of API-key requests (the Messages endpoint is this + MESSAGES_PATH).
  std::string api_base = std::string(API_BASE);
  // Sleeps one back-off step; called with 100 ms, the stop flag tested before each call.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Certificate authority file to trust besides the system's (tests); empty for none.
  std::string ca_file;
};

// Sends one Messages request and reads the streamed reply. `on_event` runs on the calling
// thread for each event, with no lock of the client held. The stop flag is only read.
std::expected<StreamedReply, ApiError> stream_messages(std::string_view credential, const json::Value& body,
                                                       const std::atomic<bool>& stop, const EventFn& on_event);
std::expected<StreamedReply, ApiError> stream_messages(std::string_view credential, const json::Value& body,
                                                       const std::atomic<bool>& stop, const EventFn& on_event,
                                                       const ClientConfig& config);

// Replaces the configuration the four-argument stream_messages uses (tests of later callers
// point it at a fake); the default reaches the provider and sleeps for real.
void install_client_config(ClientConfig config);

}  // namespace qelt::claude
