// Sending one mail to the person: GMime builds the message, libcurl speaks SMTP over TLS.
#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <fmt/format.h>

#include "autonomy/autonomy.h"
#include "autonomy/email.h"
#include "autonomy/email_gmime.h"
#include "base/http.h"

namespace qelt::email {
namespace {

// The name the client gives itself in EHLO: a fixed one, so the computer's name stays private.
constexpr std::string_view EHLO_NAME = "qelt.localhost";

struct GObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

struct Mailbox {
  std::string name;
  std::string addr;
};

// Blanks and control characters have no place in an address on the SMTP envelope.
bool has_blank_or_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// One mailbox parsed from `text`, or why it isn't one.
std::expected<Mailbox, std::string> parse_mailbox(const std::string& text) {
  init_gmime();
  GRef<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  const int count = list ? internet_address_list_length(list.get()) : 0;
  if (count == 0) return std::unexpected("it doesn't read as an address");
  if (count > 1) return std::unexpected(fmt::format("it holds {} addresses, not one", count));
  InternetAddress* a = internet_address_list_get_address(list.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return std::unexpected("it is a group, not one address");
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  const char* name = internet_address_get_name(a);
  Mailbox m{name ? name : "", addr ? addr : ""};
  const auto at = m.addr.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == m.addr.size())
    return std::unexpected("it has no name and domain around an @");
  if (has_blank_or_control(m.addr)) return std::unexpected("it holds a blank or a control character");
  return m;
}

// The domain of an address as written: after its last "@", else the whole address.
std::string_view domain_as_written(std::string_view address) {
  const auto at = address.rfind('@');
  return at == std::string_view::npos ? address : address.substr(at + 1);
}

// Each line break (CR LF, CR or LF) becomes one blank, so the subject stays one header.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

void add_mailbox(InternetAddressList* list, const Mailbox& m) {
  GRef<InternetAddress> a(internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(), m.addr.c_str()));
  internet_address_set_charset(a.get(), "utf-8");
  internet_address_list_add(list, a.get());
}

// The text/plain part: UTF-8, quoted-printable, with the threading headers after its own so the
// message's header block reads From, To, Subject, Message-ID, Content-Type, In-Reply-To, References.
GRef<GMimePart> text_part(std::string_view body, const std::optional<EmailReply>& reply) {
  GRef<GMimePart> part(GMIME_PART(g_mime_text_part_new_with_subtype("plain")));
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GRef<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  if (reply) {
    // The ids come from the person's mail: a line break in them must not start a header.
    const std::string id = one_line(reply->message_id);
    const std::string refs = reply->references.empty() ? id : fmt::format("{} {}", one_line(reply->references), id);
    g_mime_object_append_header(GMIME_OBJECT(part.get()), "In-Reply-To", id.c_str(), nullptr);
    g_mime_object_append_header(GMIME_OBJECT(part.get()), "References", refs.c_str(), nullptr);
  }
  return part;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  void operator()(char* p) const { curl_free(p); }
};

// The server's address as a URL: smtps:// on the implicit-TLS port, else smtp:// (upgraded with
// STARTTLS). Built part by part, so a host from the settings cannot add a path or a user.
std::expected<std::string, std::string> smtp_url(const EmailSettings& s, std::uint16_t implicit_tls_port) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  const std::string host = s.smtp_host.find(':') != std::string::npos && !s.smtp_host.starts_with('[')
                               ? fmt::format("[{}]", s.smtp_host)
                               : s.smtp_host;
  const std::string port = std::to_string(s.smtp_port);
  const std::string path = fmt::format("/{}", EHLO_NAME);
  for (auto [part, value] : {std::pair{CURLUPART_SCHEME, s.smtp_port == implicit_tls_port ? "smtps" : "smtp"},
                             std::pair{CURLUPART_HOST, host.c_str()}, std::pair{CURLUPART_PORT, port.c_str()},
                             std::pair{CURLUPART_PATH, path.c_str()}}) {
    if (CURLUcode rc = curl_url_set(url.get(), part, value, 0); rc != CURLUE_OK)
      return std::unexpected(curl_url_strerror(rc));
  }
  char* text = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK)
    return std::unexpected(curl_url_strerror(rc));
  std::unique_ptr<char, CurlText> owned(text);
  return std::string(text);
}

struct Upload {
  std::string_view rest;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* up = static_cast<Upload*>(data);
  const std::size_t n = std::min(size * count, up->rest.size());
  std::copy_n(up->rest.data(), n, buffer);
  up->rest.remove_prefix(n);
  return n;
}

// Whole seconds for curl's second-granular limits, at least one.
long whole_seconds(std::chrono::milliseconds d) { return std::max<long>(1, static_cast<long>((d.count() + 999) / 1000)); }

// One SMTP conversation. Every wait has a limit: the connection (with TLS), each server reply, a
// stalled upload, and the whole conversation, so a silent server never holds the caller.
std::expected<void, std::string> transmit(const EmailSettings& s, const OutgoingMail& mail, const ClientConfig& config) {
  http::init_library();
  auto url = smtp_url(s, config.implicit_tls_port);
  if (!url) return std::unexpected(fmt::format("Couldn't reach {}: {}", s.smtp_host, url.error()));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(fmt::format("Couldn't reach {}: the mail client couldn't start", s.smtp_host));
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string from = fmt::format("<{}>", mail.mail_from);
  std::unique_ptr<curl_slist, ListDeleter> rcpt(curl_slist_append(nullptr, fmt::format("<{}>", mail.rcpt_to).c_str()));
  Upload upload{mail.bytes};
  const auto total = config.connect_timeout + 2 * config.io_timeout;

  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url->c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // like the mailbox visit, mail goes straight to its server
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));  // no STARTTLS offered: fail
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, s.address.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.bytes.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, whole_seconds(config.io_timeout));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(config.io_timeout));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));

  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK)
    return std::unexpected(fmt::format("Sending failed: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return {};
}

}  // namespace

std::expected<OutgoingMail, std::string> compose(const EmailSettings& settings, std::string_view subject,
                                                 std::string_view body, const std::optional<EmailReply>& reply,
                                                 std::string_view message_id) {
  auto sender = parse_mailbox(fmt::format("QELT <{}>", settings.address));
  // The Message-ID carries the address's domain as written, so the address must read as itself.
  if (sender && sender->addr != settings.address) sender = std::unexpected("it doesn't read as one plain address");
  if (!sender) return std::unexpected(fmt::format("Bad address {}: {}", settings.address, sender.error()));
  auto owner = parse_mailbox(settings.owner);
  if (!owner) return std::unexpected(fmt::format("Bad address {}: {}", settings.owner, owner.error()));

  GRef<GMimeMessage> m(g_mime_message_new(FALSE));
  add_mailbox(g_mime_message_get_from(m.get()), *sender);
  add_mailbox(g_mime_message_get_to(m.get()), *owner);
  g_mime_message_set_subject(m.get(), one_line(subject).c_str(), "utf-8");
  std::string bare_id(message_id);
  if (bare_id.starts_with('<') && bare_id.ends_with('>')) bare_id = bare_id.substr(1, bare_id.size() - 2);
  g_mime_message_set_message_id(m.get(), bare_id.c_str());
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(m.get(), now);
  g_date_time_unref(now);
  g_mime_message_set_mime_part(m.get(), GMIME_OBJECT(text_part(body, reply).get()));

  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  char* wire = g_mime_object_to_string(GMIME_OBJECT(m.get()), format);
  g_mime_format_options_free(format);
  if (!wire) return std::unexpected("Couldn't build the email: the message builder gave no text");
  OutgoingMail out{sender->addr, owner->addr, wire};
  g_free(wire);
  return out;
}

std::expected<std::string, std::string> send(const EmailSettings& settings, std::string_view subject,
                                             std::string_view body, const std::optional<EmailReply>& reply) {
  const std::string id = fmt::format("<qelt.{}@{}>", autonomy::short_id(), domain_as_written(settings.address));
  auto mail = compose(settings, subject, body, reply, id);
  if (!mail) return std::unexpected(mail.error());
  if (auto sent = transmit(settings, *mail, client_config()); !sent) return std::unexpected(sent.error());
  return id;
}

}  // namespace qelt::email
