/*
 * Turns streamed Messages events into edits of one thread's display items and of the shared
 * activity line. apply_stream_event runs each event inside update_thread without a save. A block
 * start may make a Text, Thinking or Tool item and record that item's position in the BlockMap
 * under the block's index, or, for a block ending in "_tool_result", settle the earlier server
 * tool row with the same call id. Later deltas carry only the block index, so they find their item
 * through that same map, which must persist across all events of one request.
 */
#include "agent/live_stream.h"

#include <fmt/format.h>

#include "base/text.h"
#include "tools/dispatch/tool_table.h"

namespace qelt::agent {
namespace {

// For example, "web_search_tool_result" ends with "_tool_result"; a tail longer than the string
// never matches.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Takes its own copy, so "web_fetch" comes back as "web fetch" and the caller's string is
// untouched.
std::string underscores_to_spaces(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// The status, summary and detail of a server tool's row from its result block.
void fill_server_result(Thread& thread, const claude::BlockStart& start) {
  // A missing block, a block that is not an object or one without "content" all leave `content`
  // pointing at this empty value, so the reads below need no null checks.
  static const json::Value NONE;
  const json::Value& block = start.block ? *start.block : NONE;
  const json::Value* content = &NONE;
  if (block.is_object())
    if (auto it = block.find("content"); it != block.end()) content = &*it;

  ToolStatus status = ToolStatus::Done;
  std::string summary, detail;
  // An error is recognised by a content type ending in "error". Its code is used only when
  // "error_code" is a string; otherwise the code is "error". For example, "too_many_requests" is
  // shown as "too many requests" in both summary and detail.
  if (ends_with(json::text_or_empty(*content, "type"), "error")) {
    status = ToolStatus::Failed;
    std::string code = json::text_or_empty(*content, "error_code");
    if (!content->is_object() || !content->contains("error_code") || !(*content)["error_code"].is_string())
      code = "error";
    summary = detail = underscores_to_spaces(std::move(code));
  } else if (start.type == "web_fetch_tool_result") {
    detail = json::text_or_empty(*content, "url");
    std::string title;
    if (content->is_object())
      if (auto it = content->find("content"); it != content->end()) title = json::text_or_empty(*it, "title");
    // Without a nested title the summary is "fetched"; a longer title is cut to 60 characters.
    summary = title.empty() ? std::string("fetched") : std::string(text::take_chars(title, 60));
  } else if (start.type == "web_search_tool_result") {
    // Only an array counts as results. For two results A and B, the summary is "2 results" and the
    // detail is "A\n  urlA\nB\n  urlB".
    std::size_t count = 0;
    if (content->is_array()) {
      count = content->size();
      for (const json::Value& r : *content) {
        if (!detail.empty()) detail += '\n';
        detail += fmt::format("{}\n  {}", json::text_or_empty(r, "title"), json::text_or_empty(r, "url"));
      }
    }
    summary = fmt::format("{} results", count);
  }

  // Every Tool item with this id is updated, not just the first; edit() is called only on the
  // matching items.
  std::string call_id = json::text_or_empty(block, "tool_use_id");
  for (SharedItem& it : thread.items)
    if (auto* seen = std::get_if<item::Tool>(&*it); seen && seen->id == call_id) {
      auto& tool = std::get<item::Tool>(it.edit());
      tool.status = status;
      tool.summary = summary;
      tool.detail = detail;
    }
}

void apply_block_start(Thread& thread, BlockMap& blocks, std::string& activity, const claude::BlockStart& s) {
  // Grows the map so the index fits; indices that are skipped, and blocks that make no item, stay
  // empty.
  if (blocks.size() <= s.index) blocks.resize(s.index + 1);
  std::optional<Item> made;
  if (s.type == "text") {
    made = item::Text{};
  } else if (s.type == "thinking") {
    made = item::Thinking{};
  } else if (s.type == "tool_use" || s.type == "server_tool_use") {
    item::Tool tool;
    tool.id = s.id.value_or("");
    tool.name = s.name.value_or("");
    made = std::move(tool);
  } else if (ends_with(s.type, "_tool_result")) {
    fill_server_result(thread, s);
  }
  if (made) {
    // The map records the position before the push, which equals the new item's index.
    blocks[s.index] = thread.items.size();
    thread.items.push_back(std::move(*made));
  }

  // For example, a tool_use named "read_file" gives "Preparing read file", and one with no name
  // gives "Preparing a tool". Text and any other type give "Writing".
  if (s.type == "thinking")
    activity = "Thinking";
  else if (s.type == "tool_use")
    activity = fmt::format("Preparing {}", s.name ? underscores_to_spaces(*s.name) : std::string("a tool"));
  else if (s.type == "server_tool_use")
    activity = label_activity(s.name.value_or(""));
  else if (ends_with(s.type, "_tool_result"))
    activity = "Reading results";
  else
    activity = "Writing";
}

// The item a delta for `index` goes to, when the block made one.
Item* mapped_item(Thread& thread, const BlockMap& blocks, std::uint64_t index) {
  // Returns nullptr for an index that was never started, for a block that made no item, or for a
  // position the items no longer reach; append_text treats nullptr as nothing to do.
  if (index >= blocks.size() || !blocks[index]) return nullptr;
  std::size_t pos = *blocks[index];
  return pos < thread.items.size() ? &thread.items[pos].edit() : nullptr;
}

// Only Text and Thinking items grow; a delta that maps to any other kind is dropped.
void append_text(Item* it, std::string_view piece) {
  if (!it) return;
  if (auto* t = std::get_if<item::Text>(it))
    t->text += piece;
  else if (auto* k = std::get_if<item::Thinking>(it))
    k->text += piece;
}

}  // namespace

void apply_stream_event(SharedState& shared, std::string_view thread_id, BlockMap& blocks, WindowHandle window,
                        const claude::StreamEvent& event) {
  // With save false, streaming never writes the thread to disk; an event for a thread that is gone
  // changes nothing.
  shared.update_thread(thread_id, window, false, [&](Thread& thread) {
    if (auto* s = std::get_if<claude::BlockStart>(&event)) {
      apply_block_start(thread, blocks, shared.activity, *s);
    } else if (auto* t = std::get_if<claude::TextDelta>(&event)) {
      append_text(mapped_item(thread, blocks, t->index), t->text);
    } else if (auto* k = std::get_if<claude::ThinkingDelta>(&event)) {
      append_text(mapped_item(thread, blocks, k->index), k->thinking);
    } else if (auto* d = std::get_if<claude::InputDelta>(&event)) {
      // Partial JSON is appended as raw text only when the mapped item is a Tool, so the input
      // builds up across deltas.
      if (Item* it = mapped_item(thread, blocks, d->index))
        if (auto* tool = std::get_if<item::Tool>(it)) tool->input += d->partial_json;
    }
  });
}

std::string label_activity(std::string_view name) { return std::string(tools::registry().activity(name)); }

}  // namespace qelt::agent
