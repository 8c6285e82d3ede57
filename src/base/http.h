// A blocking HTTP(S) client for one request at a time: the model client, the account service,
// the web request tool and the relay all go through it. TLS always checks the certificate and
// the host name; proxies come from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy); redirects are not followed; no connection is reused between requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sets up the transfer library once per process (the mail sender uses it too); safe from any thread.
void init_library();

// The first value of a header, compared without regard to ASCII case; nothing when absent.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// The status line and headers of an answer.
struct Head {
  unsigned status = 0;
  Headers headers;  // as received, in order; names as the server wrote them
};

// Called with each piece of the body of a 2xx answer as it arrives. Returning false ends the
// request at once with Error::Kind::Aborted.
using ChunkFn = std::function<bool(const Head& head, std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, after the Host line; no CR, LF or NUL allowed
  std::string body;  // sent whole with its length when not empty or when method is POST/PUT/PATCH
  std::chrono::milliseconds connect_timeout{20'000};
  // Longest time without a byte of the answer before the request fails; 0 for no limit.
  std::chrono::milliseconds read_timeout{0};
  // Limit for the whole request; 0 for no limit.
  std::chrono::milliseconds total_timeout{0};
  // Most body bytes kept in Response::body; further bytes end the transfer and set `truncated`.
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  // Tested about every 100 ms and before each piece of the body; true ends the request with
  // Error::Kind::Stopped.
  std::function<bool()> should_stop;
  // When set, the body of a 2xx answer goes to it instead of Response::body. Bodies of other
  // statuses are collected, so callers can read error texts, unless `chunks_for_every_status`.
  ChunkFn on_chunk;
  // Hands the body of every status to on_chunk, so a caller keeps what arrived of an error
  // answer whose body then fails to read.
  bool chunks_for_every_status = false;
  // Extra certificate authority file to trust (tests with a private CA); empty for the system's.
  std::string ca_file;
  // Never go through a proxy, whatever the environment says (for peers on this computer).
  bool no_proxy = false;
};

struct Response {
  unsigned status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;  // the body reached max_body and the rest was not read

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct Error {
  enum class Kind : std::uint8_t {
    Transport,  // connecting, TLS, sending or reading failed, or a time-out
    Stopped,    // should_stop answered true
    Aborted,    // on_chunk answered false
  };
  Kind kind = Kind::Transport;
  std::string text;  // the failure as the HTTP library words it
  // The status line and headers when the whole head arrived before a transport failure (the
  // body could not be read); nothing when no answer came.
  std::optional<Head> head;
};

// Sends the request and waits for the whole answer. Any status is a Response; only failures
// to get one are errors. Safe to call from several threads at once.
std::expected<Response, Error> perform(const Request& request);

}  // namespace qelt::http
