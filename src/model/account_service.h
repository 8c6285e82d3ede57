// Requests to the maker's account service, as the sign-in and the status fetch make them.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "base/http.h"
#include "base/json.h"

namespace qelt::account {

// A failed request to the account service.
struct Failure {
  unsigned status = 0;  // 0 when no answer came
  std::string text;     // the failure as the HTTP client words it
};

// Sends one request with `limit` as both the connect and the total time-out; the reply body, or
// the failure (an error status counts as one even when its body then failed to arrive).
std::expected<std::string, Failure> call_service(const std::string& method, const std::string& url,
                                                 http::Headers headers, std::string body,
                                                 std::chrono::milliseconds limit);

// POSTs `body` as compact JSON.
std::expected<std::string, Failure> post_json(const std::string& url, const json::Value& body,
                                              std::chrono::milliseconds limit);

// The body parsed as JSON; null when it is not JSON.
json::Value parse_reply(const std::string& body);

}  // namespace qelt::account
