// Condensing a long thread: the older messages become a transcript, the model writes working
// notes from it, and one message holding those notes replaces them.
#include <cstdio>

#include <fmt/format.h>

#include "agent/condense.h"
#include "model/claude.h"
#include "base/text.h"
#include "os/files.h"
#include "state/clock.h"
#include "state/datadir.h"
#include "state/thread.h"

namespace qelt::agent {
namespace {

// A summary shorter than this many bytes after trimming counts as a failure, and the thread is
// left unchanged.
constexpr std::size_t SHORTEST_SUMMARY = 200;

// True when the message's content array holds a block of that type. String content or a non-object
// message gives false.
bool has_block_type(const json::Value& message, std::string_view type) {
  if (!message.is_object()) return false;
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return false;
  for (const json::Value& b : *content)
    if (b.is_object() && b.value("type", json::Value()) == type) return true;
  return false;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Writes "Result:", adding " (error)" when is_error is true and an image count such as " [2
// images]". The text parts follow, joined by newlines and cut to 2500 characters. Other non-text
// parts add nothing.
std::string result_piece(const json::Value& block) {
  std::string text;
  std::size_t images = 0;
  if (auto c = block.find("content"); c != block.end()) {
    if (c->is_string()) {
      text = c->get<std::string>();
    } else if (c->is_array()) {
      bool first = true;
      for (const json::Value& part : *c) {
        if (!part.is_object()) continue;
        json::Value type = part.value("type", json::Value());
        if (type == "image") ++images;
        if (type != "text") continue;
        if (!first) text += '\n';
        text += json::text_or_empty(part, "text");
        first = false;
      }
    }
  }
  bool error = false;
  if (auto e = block.find("is_error"); e != block.end() && e->is_boolean()) error = e->get<bool>();
  std::string image_mark = images == 0 ? std::string() : fmt::format(" [{} image{}]", images, images == 1 ? "" : "s");
  return fmt::format("Result{}:{} {}\n\n", error ? " (error)" : "", image_mark, cut_chars(text, 2500));
}

// Turns one block into transcript text. Text blocks become speaker lines cut to 6000 characters,
// and tool calls show their compact input cut to 1500. Results go through result_piece, and images
// get a short mark. Unknown or untyped blocks give nothing.
std::string block_piece(const json::Value& block, std::string_view speaker) {
  if (!block.is_object()) return {};
  auto type_it = block.find("type");
  if (type_it == block.end() || !type_it->is_string()) return {};
  const std::string& type = type_it->get_ref<const std::string&>();
  if (type == "text") {
    std::string text = json::text_or_empty(block, "text");
    // Text that opens with a spend meter or project context mark is labelled Context instead of
    // with the speaker.
    bool context = starts_with(text, "[Spend meter") || starts_with(text, "[Project context");
    return fmt::format("{}: {}\n\n", context ? std::string_view("Context") : speaker, cut_chars(text, 6000));
  }
  if (type == "tool_use" || type == "server_tool_use") {
    std::string input = "null";
    if (auto in = block.find("input"); in != block.end())
      if (auto w = json::write_compact(*in)) input = *w;
    return fmt::format("QELT used {} with {}\n", json::text_member(block, "name").value_or("?"), cut_chars(input, 1500));
  }
  if (type == "tool_result") return result_piece(block);
  if (type == "image") return "[image]\n\n";
  // Any other type ending in _tool_result shows only a mark; plain tool_result was handled above.
  if (type.size() >= 12 && ends_with(type, "_tool_result")) return "[web results]\n\n";
  return {};
}

// Builds a single streamed user message that holds the transcript, with the condensing system text
// and a 12000-token ceiling.
json::Value condense_request(std::string_view model, const std::string& transcript) {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  body["max_tokens"] = 12000;
  body["stream"] = true;
  body["system"] = condense_system_text();
  json::Value message = json::Value::object();
  message["role"] = "user";
  message["content"] = fmt::format("The session so far:\n\n{}\n\nWrite the summary now.", transcript);
  body["messages"] = json::Value::array({message});
  return body;
}

// The kept messages without thinking blocks, behind the summary message.
Messages rebuild_messages(const Messages& messages, std::size_t cut, const std::string& summary) {
  std::vector<json::Value> kept;
  // The messages from the cut onward are copied out of their Message wrappers.
  for (std::size_t i = cut; i < messages.size(); ++i) kept.push_back(*messages[i]);
  for (json::Value& m : kept) {
    if (!m.is_object()) continue;
    auto c = m.find("content");
    if (c == m.end() || !c->is_array()) continue;
    json::Value filtered = json::Value::array();
    for (json::Value& b : *c) {
      json::Value type = b.is_object() ? b.value("type", json::Value()) : json::Value();
      if (type == "thinking" || type == "redacted_thinking") continue;
      filtered.push_back(std::move(b));
    }
    *c = std::move(filtered);
  }
  json::Value notes = json::Value::object();
  notes["type"] = "text";
  notes["text"] = fmt::format(
      "[This conversation was condensed to save context. My notes on everything so far:]\n\n{}", summary);
  json::Value first = json::Value::object();
  first["role"] = "user";
  first["content"] = json::Value::array({notes});
  Messages out;
  std::size_t rest = 0;
  if (!kept.empty() && kept[0].is_object() && kept[0].value("role", json::Value()) != "assistant") {
    // The person's latest message joins the notes, so the conversation keeps alternating.
    auto c = kept[0].find("content");
    if (c != kept[0].end() && c->is_array())
      for (const json::Value& b : *c) first["content"].push_back(b);
    else if (c != kept[0].end() && c->is_string()) {
      json::Value b = json::Value::object();
      b["type"] = "text";
      b["text"] = *c;
      first["content"].push_back(std::move(b));
    }
    // A rest of 1 skips the merged message when the remaining kept messages are appended.
    rest = 1;
  }
  out.push_back(std::move(first));
  for (std::size_t i = rest; i < kept.size(); ++i) out.push_back(std::move(kept[i]));
  return out;
}

}  // namespace

// Counts characters, not bytes. For example, 2600 characters with n 2500 keep 2500 and report 100
// more.
std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t chars = text::count_chars(text);
  if (chars <= n) return std::string(text);
  return fmt::format("{} \u2026 [{} more characters]", text::take_chars(text, n), chars - n);
}

// For example, 10 messages ending in tool results cut at 8, keeping the last two; otherwise the
// cut is at 9, keeping only the last. A single message holding results gives 0.
std::size_t condense_cut(const Messages& messages) {
  std::size_t n = messages.size();
  if (n == 0) return 0;
  if (has_block_type(messages.back(), "tool_result")) return n >= 2 ? n - 2 : 0;
  return n - 1;
}

// Labels assistant messages QELT and all others Person. String content is wrapped as a text block,
// so both shapes go through block_piece. Non-object messages and messages without content add
// nothing.
std::string make_transcript(const Messages& messages, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < messages.size(); ++i) {
    const json::Value& m = messages[i];
    if (!m.is_object()) continue;
    std::string_view speaker = m.value("role", json::Value()) == "assistant" ? "QELT" : "Person";
    auto c = m.find("content");
    if (c == m.end()) continue;
    if (c->is_string()) {
      json::Value b = json::Value::object();
      b["type"] = "text";
      b["text"] = *c;
      out += block_piece(b, speaker);
    } else if (c->is_array()) {
      for (const json::Value& b : *c) out += block_piece(b, speaker);
    }
  }
  return out;
}

std::string condense_system_text(const os::PlatformTexts& t) {
  return fmt::format(
      "You are condensing a long working session between a person and QELT, an AI agent working on their {} "
      "computer, so QELT can carry on from your summary alone. Everything not in the summary is lost to QELT. "
      "Write the summary as QELT's own working notes, in five numbered sections:\n"
      "1. What the person wants: every request and preference they stated, in their own words where wording "
      "matters, corrections included.\n"
      "2. Where things stand: what is done and verified, half done, failed and why.\n"
      "3. State on the computer: working folder, files created or changed with full paths and what is in them "
      "now, processes running with ids, commands and URLs, wakeups or webhooks set, anything installed.\n"
      "4. Decisions made and the reasons, so they are not reopened.\n"
      "5. Open problems and the exact next steps.\n"
      "Be specific and complete: paths, commands, ids, numbers, names, error messages. No filler. Add nothing "
      "that is not in the transcript.",
      t.os_name);
}

// Copies the messages and context size under the lock, then makes the slow model request without
// holding it. The result is written back through update_thread.
std::optional<std::string> condense_thread(SharedState& shared, WindowHandle window, std::string_view credential,
                                           std::string_view thread_id, std::string_view model,
                                           const std::atomic<bool>& stop) {
  Messages messages;
  std::uint64_t old_context = 0;
  {
    std::lock_guard guard(shared.mutex);
    Thread* thread = shared.find_thread(thread_id);
    if (!thread) return "no thread";
    messages = thread->messages;
    old_context = thread->usage.context;
  }
  std::size_t cut = condense_cut(messages);
  // With fewer than two messages before the cut, nothing is condensed, and this is not reported as
  // a failure.
  if (cut < 2) return std::nullopt;

  auto reply = claude::stream_messages(credential, condense_request(model, make_transcript(messages, cut)), stop,
                                       nullptr);
  if (!reply) return reply.error().describe();
  std::string summary = claude::text_of(reply->content);
  if (text::trim(summary).size() < SHORTEST_SUMMARY) return "the summary came back empty";
  double cost = claude::compute_request_cost(model, reply->usage);
  Messages rebuilt = rebuild_messages(messages, cut, summary);

  // Before the thread changes, the full old message list is written to compactions under the data
  // folder, named by thread id and the current time in ms. Failures to create the folder or write
  // the file are ignored.
  std::filesystem::path folder = datadir::find_data_folder() / "compactions";
  (void)os::create_dirs(folder);
  json::Value all = json::Value::array();
  for (const Message& m : messages) all.push_back(*m);
  // The id names the copy's file: one that could name a file elsewhere is never used.
  if (!store::is_safe_thread_id(thread_id))
    std::fprintf(stderr, "The conversation before condensing was not kept: its thread id cannot name a file.\n");
  else if (auto text = json::write_compact(all))
    (void)os::write_file(folder / fmt::format("{}-{}.json", thread_id, clock::read_now_ms()), *text);

  // The context is shown in whole thousands, so 154321 tokens read "about 154k".
  std::string notice =
      fmt::format("Condensed the conversation to save context: about {}k tokens down to a summary. Everything above "
                  "is still here for you; QELT carries on from its notes.",
                  old_context / 1000);
  // A false return from update_thread is reported as "no thread".
  if (!shared.update_thread(thread_id, window, true, [&](Thread& thread) {
        thread.messages = std::move(rebuilt);
        thread.usage.extra_usd += cost;
        // This is a rough estimate: summary bytes divided by 3, plus 2000. A 9000-byte summary
        // gives 5000.
        thread.usage.context = summary.size() / 3 + 2000;
        thread.items.push_back(item::Notice{std::move(notice), false});
      }))
    return "no thread";
  return std::nullopt;
}

}  // namespace qelt::agent
