// The agent's mailbox: its settings (read afresh at every use from the environment and the data
// folder's .env) and one visit that reads the person's e-mail replies over IMAP.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMimeObject GMimeObject;

namespace qelt::email {

struct EmailSettings {
  std::string address;   // the agent's mailbox, also the sign-in name
  std::string password;  // spaces removed
  std::string owner;     // the person's address
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;

  bool operator==(const EmailSettings&) const = default;
};

// One setting: the environment variable when set and not blank (trimmed), else the first
// non-empty value of a `NAME=` line in the data folder's .env (trimmed, then stripped of
// surrounding double and then single quotation marks). Nothing when neither gives one.
std::optional<std::string> setting_value(std::string_view name);

// The mailbox settings, or the first missing piece's text: "Email isn't set up.",
// "QELT_EMAIL_PASSWORD is missing.", "QELT doesn't know the mail servers for {domain}; set
// QELT_IMAP_HOST and QELT_SMTP_HOST.", "Set QELT_SMTP_HOST for {domain}.".
std::expected<EmailSettings, std::string> load_settings();

// How the mail clients connect. The program keeps the defaults; in-process tests install a
// private CA and short time-outs.
struct ClientConfig {
  // Certificate authority file trusted besides the system's roots; empty for none.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{20'000};  // per address, and for the TLS handshake
  // Longest wait for the server in one step (one IMAP or SMTP reply, a stalled upload). A whole
  // SMTP send is also bounded by the connect time-out plus twice this.
  std::chrono::milliseconds io_timeout{60'000};
  std::uint16_t implicit_tls_port = 465;  // the SMTP port spoken with TLS from the start
  std::size_t max_message_bytes = 64u << 20;  // a larger fetched message is dropped
};
void install_client_config(ClientConfig config);
ClientConfig client_config();

// One accepted reply of the person.
struct EmailReply {
  std::string message_id;   // with its angle brackets, as in the header
  std::string references;   // its ids joined by single blanks
  std::string in_reply_to;
  std::string subject;      // decoded
  std::string from;         // the address when "From" holds exactly one mailbox, else empty
  std::string text;         // the readable text without the quoted history
  std::uint32_t seq = 0;    // sequence number in INBOX during the visit
  bool authenticated = false;

  bool operator==(const EmailReply&) const = default;
};

using WantedFn = std::function<bool(const EmailReply&)>;

// One visit: signs in, finds the unseen mail from the owner of the last three days, keeps the
// authenticated replies that are neither sent copies nor handled and that `wanted` accepts,
// marks those seen and signs out. Errors: "Couldn't reach {host}: {why}", "Sign-in refused
// ({why}). Check the app password.", or the IMAP client's text for a later step.
std::expected<std::vector<EmailReply>, std::string> check_replies(const EmailSettings& settings,
                                                                  const std::vector<std::string>& sent_ids,
                                                                  const std::vector<std::string>& handled_ids,
                                                                  const WantedFn& wanted);

// Whether a reply is meant for the agent: it answers a sent message, or the person has an
// address of their own, or its subject names the product.
bool is_wanted(const std::vector<std::string>& sent_ids, bool own_mailbox, const EmailReply& reply);

// The readable text of a parsed message or part: the first plain-text part, else the last
// HTML part turned into text.
std::string message_text(GMimeObject* message);

// Line breaks for <br>, </p> and </div>; tags dropped; &nbsp; &amp; &lt; &gt; decoded.
std::string html_to_text(std::string_view html);

// The text up to the first attribution or forwarding separator, without ">" lines, trimmed.
std::string cut_quoted_history(std::string_view text);

// The IMAP SINCE date of three days before `now_ms` in local time, as "5-Mar-2026".
std::string search_date(std::uint64_t now_ms);

// True when the topmost Authentication-Results value reports a DKIM, SPF or DMARC pass and
// none of them reports a failure (ASCII case ignored). No header: false.
bool is_authenticated(const std::vector<std::string>& authentication_results);

// The reply built from one fetched message (before any filter); nothing when it doesn't parse.
std::optional<EmailReply> parse_reply(std::string_view raw, std::uint32_t seq);

// Sends one plain-text mail from the agent's mailbox to the owner over SMTP (implicit TLS on the
// configured implicit-TLS port, else STARTTLS, required; certificate and host checked) and
// returns its Message-ID "<qelt.{short id}@{address's domain as written}>". With `reply` the
// mail is threaded under the person's message. Errors: "Bad address {}: {}", "Couldn't build the
// email: {}", "Couldn't reach {host}: {}", "Sending failed: {}" (also for a time-out).
std::expected<std::string, std::string> send(const EmailSettings& settings, std::string_view subject,
                                             std::string_view body, const std::optional<EmailReply>& reply);

// One sendable message: its envelope and its CRLF bytes.
struct OutgoingMail {
  std::string mail_from;  // the sender's address
  std::string rcpt_to;    // the owner's address
  std::string bytes;
};

// The message send() transmits, with the given Message-ID (angle brackets included). Line breaks
// in the subject become blanks. Errors: "Bad address {}: {}", "Couldn't build the email: {}".
std::expected<OutgoingMail, std::string> compose(const EmailSettings& settings, std::string_view subject,
                                                 std::string_view body, const std::optional<EmailReply>& reply,
                                                 std::string_view message_id);

}  // namespace qelt::email
