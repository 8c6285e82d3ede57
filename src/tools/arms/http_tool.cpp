// http_request: one HTTP(S) request of the model's own, through the shared client.
#include <fmt/format.h>

#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

constexpr std::size_t BODY_READ_CAP = 10 * 1024 * 1024;
constexpr std::size_t BODY_SHOWN_CHARS = 12'000;

// Whether a body is a JSON text of any kind. Unlike the program's own files, a body with a
// repeated key is still JSON to the receiver, so the strict reader is not used here.
bool is_json(std::string_view body) {
  return !body.starts_with("\xEF\xBB\xBF") && json::Value::accept(body);
}

}  // namespace

namespace arms {

ToolResult http_request(const Call& call) {
  auto url = arg_string(call.input, "url");
  if (!url) return url.error();
  http::Request req;
  req.url = std::string(*url);
  req.method = text::to_upper(opt_string(call.input, "method").value_or("GET"));
  req.total_timeout = std::chrono::seconds(60);
  req.connect_timeout = std::chrono::seconds(60);
  req.max_body = BODY_READ_CAP;

  bool content_type_given = false;
  if (call.input.is_object()) {
    auto h = call.input.find("headers");
    if (h != call.input.end() && h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it) {
        if (!it.value().is_string()) continue;
        if (text::ascii_iequal(it.key(), "content-type")) content_type_given = true;
        req.headers.emplace_back(it.key(), it.value().get<std::string>());
      }
    }
  }
  if (auto body = opt_string(call.input, "body")) {
    if (!content_type_given && is_json(*body)) req.headers.emplace_back("content-type", "application/json");
    req.body = std::string(*body);
  }

  // Bodies arrive through the callback so that what was read survives a failure midway.
  req.chunks_for_every_status = true;
  std::optional<http::Head> head;
  std::string body;
  bool cut = false;
  req.on_chunk = [&](const http::Head& h, std::string_view chunk) {
    if (!head) head = h;
    std::size_t room = BODY_READ_CAP - body.size();
    body.append(chunk.substr(0, room));
    if (chunk.size() > room) {
      cut = true;
      return false;
    }
    return true;
  };

  auto resp = http::perform(req);
  std::string note;
  unsigned status = 0;
  if (resp) {
    status = resp->status;
    if (!head) body = std::move(resp->body);
    cut = cut || resp->truncated;
  } else if (head && (cut || resp.error().kind == http::Error::Kind::Aborted)) {
    status = head->status;
  } else if (head) {
    status = head->status;
    note = fmt::format("\n\n[Reading the body failed: {}]", resp.error().text);
  } else {
    return ToolResult::error(fmt::format("The request failed: {}", resp.error().text));
  }
  if (cut) note = "\n\n[The body was cut at 10 MiB.]";
  std::string shown(text::take_chars(text::decode_lossy(body), BODY_SHOWN_CHARS));
  std::string text = fmt::format("HTTP {}\n\n{}{}", status, shown, note);
  ToolResult r = ToolResult::ok(fmt::format("{}", status), text);
  r.is_error = status >= 400;
  return r;
}

}  // namespace arms
}  // namespace qelt::tools
