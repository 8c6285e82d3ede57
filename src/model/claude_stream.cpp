// The streamed answer: server-sent events become content blocks and events, and the walks over
// a reply's blocks.
#include "model/claude.h"
#include "base/json.h"
#include "base/text.h"

#include <fmt/format.h>

namespace qelt::claude {
namespace {

using json::member;
constexpr auto* member_text = &json::text_member;

// A missing index, or one that is not a count, reads as 0.
std::uint64_t event_index(const json::Value& event) {
  return json::count_member(event, "index").value_or(0);
}

std::string block_type(const json::Value& block) { return member_text(block, "type").value_or(""); }

bool is_tool_block(const json::Value& block) {
  std::string t = block_type(block);
  return t == "tool_use" || t == "server_tool_use";
}

// pos moves past every block looked at, including skipped ones, so repeated calls walk the array
// once. An absent "input" leaves the call's input null.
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

}  // namespace

// ---- blocks ----

std::string text_of(const json::Value& content) {
  std::string out;
  bool first = true;
  if (!content.is_array()) return out;
  for (const json::Value& b : content) {
    // Blocks that are not objects, or whose type is not "text", are skipped.
    if (!b.is_object() || b.value("type", json::Value()) != "text") continue;
    auto t = b.find("text");
    if (t == b.end() || !t->is_string()) continue;
    // Line feeds go only between kept texts: blocks "a", a tool block, then "b" give "a\nb".
    if (!first) out += '\n';
    out += t->get<std::string>();
    first = false;
  }
  return out;
}

void append_to_field(json::Value& block, std::string_view key, std::string_view text) {
  // A null placeholder becomes an object, so a delta for a block whose start carried no content
  // still builds one.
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

std::vector<ToolCall> tool_uses_of(const json::Value& blocks) {
  std::vector<ToolCall> calls;
  std::size_t pos = 0;
  while (auto call = take_next_tool_use(blocks, pos)) calls.push_back(std::move(*call));
  return calls;
}

// ---- the stream ----

StreamAssembler::StreamAssembler(const std::atomic<bool>* stop, EventFn on_event)
    : stop_(stop), on_event_(std::move(on_event)) {}

void StreamAssembler::emit(const StreamEvent& e) {
  // on_event may be empty; events are then dropped.
  if (on_event_) on_event_(e);
}

std::optional<ApiError> StreamAssembler::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      // Bytes with no line feed wait in pending_. For example, "data: {" followed by "}\n" in the
      // next chunk is handled as one line.
      pending_.append(bytes.substr(start));
      return std::nullopt;
    }
    std::string line = std::move(pending_);
    pending_.clear();
    line.append(bytes.substr(start, lf - start));
    start = lf + 1;
    // A CR before the LF is removed, so CRLF streams give the same lines as LF streams.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto err = handle_line(line)) return err;
  }
}

std::optional<ApiError> StreamAssembler::handle_line(std::string_view line) {
  // The flag is tested on each line, so a long reply stops within one line of the flag being set.
  if (stop_ && stop_->load()) return ApiError::stopped();
  if (!text::is_valid_utf8(line)) return ApiError::transport("the stream held a line that is not valid UTF-8");
  if (line.starts_with("data:")) {
    // The text after "data:" loses its leading whitespace; several data lines of one event are
    // joined with no separator.
    data_.append(text::trim_start(line.substr(5)));
    return std::nullopt;
  }
  // Other non-empty lines, such as "event:" lines or comments, are ignored. An empty line
  // dispatches the collected data, and does nothing when no data was collected.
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
    // With 3 blocks so far, indexes up to 19 are accepted and 20 is refused.
    if (index > blocks_.size() + BLOCK_INDEX_MARGIN)
      return ApiError::stream(fmt::format("a content block started at index {}, past the blocks so far", index));
    // Gaps are filled with null placeholders, which finish drops; inputs_ grows alongside so the
    // two stay index-aligned.
    while (blocks_.size() < index + 1) {
      blocks_.emplace_back(nullptr);
      inputs_.emplace_back();
    }
    const json::Value* cb = member(event, "content_block");
    blocks_[index] = cb ? *cb : json::Value(nullptr);
    const json::Value& b = blocks_[index];
    // The pointer handed out is to the stored block and is good only during this call, since
    // blocks_ may reallocate later.
    emit(BlockStart{index, member_text(b, "name"), member_text(b, "id"), block_type(b), &b});
  } else if (type == "content_block_delta") {
    // A delta for an index that never started is ignored.
    if (index >= blocks_.size()) return std::nullopt;
    json::Value& block = blocks_[index];
    const json::Value* delta = member(event, "delta");
    // A missing delta reads as an empty object, so its type is empty and no branch below applies.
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
        // A signature replaces any earlier one rather than being appended.
        block["signature"] = sig ? *sig : json::Value(nullptr);
      }
    } else if (dtype == "citations_delta") {
      if (block.is_null()) block = json::Value::object();
      if (block.is_object()) {
        const json::Value* c = member(d, "citation");
        json::Value citation = c ? *c : json::Value(nullptr);
        auto it = block.find("citations");
        // Citations collect in order; a "citations" value that is not an array is replaced by a
        // new one-element array.
        if (it != block.end() && it->is_array())
          it->push_back(std::move(citation));
        else
          block["citations"] = json::Value::array({std::move(citation)});
      }
    } else if (dtype == "input_json_delta") {
      std::string piece = member_text(d, "partial_json").value_or("");
      // Input pieces are only collected here, because the JSON can be parsed only once the whole
      // input is in, at content_block_stop.
      inputs_[index].append(piece);
      emit(InputDelta{index, std::move(piece)});
    }
  } else if (type == "content_block_stop") {
    // Only tool blocks have their input parsed; when the collected input is blank, the block keeps
    // the "input" from its start event.
    if (index < blocks_.size() && is_tool_block(blocks_[index])) {
      std::string trimmed(text::trim(inputs_[index]));
      if (!trimmed.empty()) {
        auto parsed = json::parse(trimmed);
        // JSON that parses but is not an object, such as an array, is recorded as unparsed as
        // well.
        if (parsed && parsed->is_object())
          blocks_[index]["input"] = std::move(*parsed);
        else
          unparsed_.push_back({member_text(blocks_[index], "id").value_or(""), std::move(trimmed)});
      }
    }
    // BlockStop is emitted for every stop event, even one whose index never started.
    emit(BlockStop{});
  } else if (type == "message_start") {
    const json::Value* msg = member(event, "message");
    const json::Value* u = msg ? member(*msg, "usage") : nullptr;
    // message_start replaces the usage outright; without usage it becomes an empty object.
    usage_ = u ? *u : json::Value::object();
  } else if (type == "message_delta") {
    if (const json::Value* d = member(event, "delta"))
      if (auto reason = member_text(*d, "stop_reason")) stop_reason_ = *reason;
    if (const json::Value* u = member(event, "usage"); u && u->is_object()) {
      if (!usage_.is_object()) usage_ = json::Value::object();
      // Usage keys are merged, with later values overwriting earlier ones and other keys kept.
      for (const auto& [k, v] : u->items()) usage_[k] = v;
    }
  } else if (type == "error") {
    std::string message = "unknown error";
    if (const json::Value* e = member(event, "error"))
      if (auto m = member_text(*e, "message")) message = *m;
    // An "error" event ends the stream with its message, or "unknown error" when it has none.
    return ApiError::stream(std::move(message));
  }
  return std::nullopt;
}

std::optional<ApiError> StreamAssembler::end() {
  // With nothing pending there is no last line to handle.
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


}  // namespace qelt::claude
