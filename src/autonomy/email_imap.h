// A small IMAP client for one mailbox visit: greeting, LOGIN, SELECT, SEARCH, FETCH of whole
// messages, STORE of the seen flag and LOGOUT. Tags are unique per connection; untagged
// responses may arrive anywhere; literals are read by their byte count and never scanned for
// tags; lines and literals are bounded (a larger literal is read off and dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autonomy/email_tls.h"

namespace qelt::email {

struct ImapLimits {
  std::size_t max_line = 1 << 20;       // bytes of one response line, literals excluded
  std::size_t max_literal = 64u << 20;  // bytes of one literal kept; larger ones are dropped
};

// One message of a FETCH response: its sequence number and its body, or nothing when the
// response had none (or it was over the size bound).
struct FetchedMessage {
  std::uint32_t seq = 0;
  std::optional<std::string> body;
};

// A command argument: an atom or number sent as is, or a string that the client quotes (or
// sends as a literal when it holds CR, LF, NUL or 8-bit bytes).
struct ImapArg {
  std::string text;
  bool is_string = false;
  static ImapArg atom(std::string t) { return {std::move(t), false}; }
  static ImapArg string(std::string t) { return {std::move(t), true}; }
};

// Errors are texts for the person: the server's own text for a refusal (its response code left
// out), else a sentence about the connection.
class ImapClient {
 public:
  explicit ImapClient(Transport& transport, ImapLimits limits = {}) : io_(transport), limits_(limits) {}

  std::expected<void, std::string> read_greeting();
  std::expected<void, std::string> login(const std::string& user, const std::string& password);
  std::expected<void, std::string> select(const std::string& mailbox);
  // The sequence numbers of every "* SEARCH" response to the criteria.
  std::expected<std::vector<std::uint32_t>, std::string> search(const std::vector<ImapArg>& criteria);
  // FETCH of "BODY.PEEK[]" for the numbers; the messages in the order of the responses.
  std::expected<std::vector<FetchedMessage>, std::string> fetch_bodies(const std::vector<std::uint32_t>& seqs);
  std::expected<void, std::string> store_seen(std::uint32_t seq);
  std::expected<void, std::string> logout();

  // One response as read: its lines joined without their line ends, each literal left in
  // place as its "{n}" marker with the bytes in `literals` (nothing for a dropped one).
  struct Response {
    std::string text;
    std::vector<std::optional<std::string>> literals;
  };

 private:
  using Untagged = std::function<void(const Response&)>;
  std::expected<void, std::string> run(std::string_view command, const std::vector<ImapArg>& args,
                                       const Untagged& on_untagged = {});
  std::expected<Response, std::string> read_response();
  std::expected<std::string, std::string> read_line();
  std::expected<std::optional<std::string>, std::string> read_literal(std::size_t n);
  std::expected<void, std::string> fill();
  std::expected<void, std::string> send(std::string_view bytes);
  std::expected<void, std::string> wait_continuation(const std::string& tag, std::string_view command);

  Transport& io_;
  ImapLimits limits_;
  std::string buf_;        // bytes read and not yet taken
  std::size_t pos_ = 0;    // the first untaken byte in buf_
  unsigned next_tag_ = 1;  // tags run A0001, A0002, ...
  std::string bye_;        // the text of a "* BYE" seen on this connection
};

// The text of a response code-free server answer: "[ALERT] text" gives "text".
std::string strip_response_code(std::string_view text);

// The wire form of a string argument as a quoted string; nothing when it needs a literal.
std::optional<std::string> quote_imap_string(std::string_view s);

}  // namespace qelt::email
