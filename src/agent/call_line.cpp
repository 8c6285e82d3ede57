// The one-line description of a tool call shown in its row.
#include <cmath>

#include <fmt/format.h>

#include "agent/turn_loop.h"
#include "base/text.h"

namespace qelt::agent {
namespace {

using json::member;

// A text field: the value when it is a string, else empty.
constexpr auto* text_of = &json::text_or_empty;

// True only when the key is present and holds a string, so a number under the key counts as
// absent.
bool is_text(const json::Value& input, std::string_view key) {
  const json::Value* v = member(input, key);
  return v && v->is_string();
}

// The value written as JSON text; null when absent.
std::string as_json(const json::Value& input, std::string_view key) {
  const json::Value* v = member(input, key);
  if (!v) return "null";
  // A write that fails also shows null rather than an empty field.
  auto text = json::write_compact(*v);
  return text ? *text : std::string("null");
}

// A field that is not a string reaches cut_first_line as empty text.
std::string first_of(const json::Value& input, std::string_view key) { return cut_first_line(text_of(input, key)); }

std::string quoted_first(const json::Value& input, std::string_view key) {
  return fmt::format("\"{}\"", first_of(input, key));
}

// A number as a decimal, without a fraction when it is whole.
std::string decimal(const json::Value& v) {
  // Integer JSON numbers are written as they are, and any other number goes through double.
  if (v.is_number_integer()) return v.dump();
  double d = v.get<double>();
  // A whole double below 1e15 in size prints without a fraction, so 30.0 gives "30" and 2.5 falls
  // through to "2.5". The finite test keeps NaN and infinity out of the cast, and the bound keeps
  // the value inside long long.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<long long>(d));
  return fmt::format("{}", d);
}

// Builds "when, every: label", with each part empty when its field is missing. For example,
// in_minutes 5, every_minutes 60 and label "backup" give "in 5 min, every 60 min: backup".
// in_minutes wins over at.
std::string wakeup_line(const json::Value& input) {
  std::string when;
  if (const json::Value* m = member(input, "in_minutes"); m && m->is_number())
    when = fmt::format("in {} min", decimal(*m));
  else if (is_text(input, "at"))
    when = fmt::format("at {}", text_of(input, "at"));
  std::string every;
  // Only an unsigned integer counts here, so a fractional every_minutes is left out.
  if (const json::Value* e = member(input, "every_minutes"); e && e->is_number_unsigned())
    every = fmt::format(", every {} min", e->get<std::uint64_t>());
  // The label replaces the prompt only when the label is a string.
  std::string label = is_text(input, "label") ? first_of(input, "label") : first_of(input, "prompt");
  return fmt::format("{}{}: {}", when, every, label);
}

// Joins the string titles of the tasks with a middle dot and skips tasks that have none, so titles
// A and B give "A · B". A missing or non-array tasks field gives an empty line.
std::string delegate_line(const json::Value& input) {
  const json::Value* tasks = member(input, "tasks");
  if (!tasks || !tasks->is_array()) return {};
  std::string out;
  bool first = true;
  for (const json::Value& t : *tasks) {
    if (!is_text(t, "title")) continue;
    // The dot goes before every kept title except the first, so a skipped first task leaves no
    // leading dot.
    if (!first) out += " \u00b7 ";
    out += text_of(t, "title");
    first = false;
  }
  return out;
}

}  // namespace

// Picks the identifying fields for each known tool name; an unknown name gives an empty line.
// Missing text fields show as empty, and fields written through as_json show as null.
std::string describe_call(std::string_view name, const json::Value& in) {
  if (name == "run_shell") return first_of(in, "command");
  if (name == "read_file" || name == "write_file" || name == "edit_file" || name == "list_dir")
    return text_of(in, "path");
  if (name == "search_code")
    return fmt::format("/{}/{}", text_of(in, "pattern"),
                       is_text(in, "glob") ? fmt::format(" in {}", text_of(in, "glob")) : std::string());
  if (name == "find_files") return text_of(in, "pattern");
  if (name == "start_process") return is_text(in, "name") ? text_of(in, "name") : first_of(in, "command");
  // The id is written as JSON, so the number 3 shows as #3 and a string id shows in quotes.
  if (name == "process_output" || name == "stop_process") return fmt::format("#{}", as_json(in, "id"));
  if (name == "screenshot") {
    const json::Value* r = member(in, "region");
    return r && r->is_array() ? fmt::format("region {}", as_json(in, "region")) : std::string("the screen");
  }
  if (name == "look") {
    std::string out = is_text(in, "window") ? text_of(in, "window") : std::string("the front window");
    if (is_text(in, "find")) out += fmt::format(", \"{}\"", text_of(in, "find"));
    return out;
  }
  if (name == "act")
    return fmt::format("{} [{}]{}", text_of(in, "action"), as_json(in, "element"),
                       is_text(in, "text") ? " " + quoted_first(in, "text") : std::string());
  if (name == "click")
    return fmt::format("{} at {}, {}", is_text(in, "button") ? text_of(in, "button") : std::string("left"),
                       as_json(in, "x"), as_json(in, "y"));
  if (name == "move_mouse") return fmt::format("{}, {}", as_json(in, "x"), as_json(in, "y"));
  if (name == "drag") return fmt::format("{} to {}", as_json(in, "from"), as_json(in, "to"));
  if (name == "scroll")
    return fmt::format("{} at {}, {}", as_json(in, "amount"), as_json(in, "x"), as_json(in, "y"));
  if (name == "type_text") return quoted_first(in, "text");
  if (name == "press_keys") return text_of(in, "keys");
  if (name == "focus_window" || name == "recall" || name == "web_search") return text_of(in, "query");
  if (name == "open" || name == "capture_page" || name == "critique_design") return text_of(in, "target");
  if (name == "delegate") return delegate_line(in);
  if (name == "remember") return first_of(in, "fact");
  if (name == "forget") return text_of(in, "what");
  if (name == "save_skill" || name == "use_skill" || name == "publish_skill" || name == "create_webhook")
    return text_of(in, "name");
  if (name == "draft_social_post") return fmt::format("{} \u2192 {}", text_of(in, "platform"), text_of(in, "target"));
  if (name == "schedule_wakeup") return wakeup_line(in);
  if (name == "cancel_wakeup") return text_of(in, "id");
  if (name == "link_webhook") return text_of(in, "source");
  // The method is upper-cased, and it defaults to GET when it is not a string.
  if (name == "http_request")
    return fmt::format("{} {}", is_text(in, "method") ? text::to_upper(text_of(in, "method")) : std::string("GET"),
                       text_of(in, "url"));
  if (name == "notify_person") return text_of(in, "title");
  if (name == "email_person") return text_of(in, "subject");
  if (name == "web_fetch") return text_of(in, "url");
  return {};
}

}  // namespace qelt::agent
