/*
 * Sends requests to the account service. call_service fills an http::Request, runs http::perform
 * and folds every outcome into a body or a Failure. post_json serializes the body first, and
 * parse_reply reads a reply as JSON.
 */
#include "model/account_service.h"

#include <fmt/format.h>

namespace qelt::account {

std::expected<std::string, Failure> call_service(const std::string& method, const std::string& url,
                                                 http::Headers headers, std::string body,
                                                 std::chrono::milliseconds limit) {
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.total_timeout = limit;
  // One limit serves both time-outs; for example, the status fetch passes 15 s for each.
  req.connect_timeout = limit;
  auto res = http::perform(req);
  if (!res) {
    // perform can fail after the headers arrived; the head it kept still carries the status.
    const auto& head = res.error().head;
    // An error status wins over the client's own failure text, so a 503 whose body broke off
    // reports "HTTP status 503".
    if (head && head->status >= 400)
      return std::unexpected(Failure{head->status, fmt::format("HTTP status {}", head->status)});
    // Status 0 marks a failure with no usable answer, such as no connection or a failure after a
    // success status.
    return std::unexpected(Failure{0, res.error().text});
  }
  // A completed reply with a status of 400 or more is also a Failure, and its body is dropped.
  if (res->status >= 400) return std::unexpected(Failure{res->status, fmt::format("HTTP status {}", res->status)});
  return std::move(res->body);
}

std::expected<std::string, Failure> post_json(const std::string& url, const json::Value& body,
                                              std::chrono::milliseconds limit) {
  auto text = json::write_compact(body);
  // A body that cannot be serialized fails before any request, with status 0.
  if (!text) return std::unexpected(Failure{0, text.error()});
  return call_service("POST", url, {{"content-type", "application/json"}}, *text, limit);
}

json::Value parse_reply(const std::string& body) {
  auto v = json::parse(body);
  // A body that is literally "null" also gives null, so it cannot be told from a body that is not
  // JSON.
  return v ? std::move(*v) : json::Value(nullptr);
}

}  // namespace qelt::account
