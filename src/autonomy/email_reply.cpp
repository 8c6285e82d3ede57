// Turning one fetched message into an EmailReply: headers, authentication, readable text.
#include <algorithm>
#include <array>
#include <string>
#include <mutex>

#include <gmime/gmime.h>

#include <fmt/format.h>

#include "autonomy/email.h"
#include "autonomy/email_gmime.h"
#include "base/text.h"
#include "state/clock.h"

namespace qelt::email {

void init_gmime() {
  // call_once makes g_mime_init run exactly once even when several threads parse at the same
  // moment; each entry point here calls this first.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

namespace {

// Only ASCII letters change; bytes above 0x7f pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Every header of that name, in order from the top (names compared without ASCII case).
std::vector<GMimeHeader*> headers_named(GMimeObject* object, std::string_view name) {
  std::vector<GMimeHeader*> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  // A missing header list counts as zero headers.
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* n = g_mime_header_get_name(h);
    if (n && text::ascii_iequal(n, name)) out.push_back(h);
  }
  return out;
}

// The values of every header of that name as GMime gives them (unfolded, encoded words decoded).
std::vector<std::string> header_values(GMimeObject* object, std::string_view name) {
  std::vector<std::string> out;
  for (GMimeHeader* h : headers_named(object, name)) {
    const char* v = g_mime_header_get_value(h);
    out.emplace_back(v ? v : "");
  }
  return out;
}

std::string first_header(GMimeObject* object, std::string_view name) {
  auto all = headers_named(object, name);
  // An absent header and an empty or null value both give "", so callers cannot tell them apart.
  const char* v = all.empty() ? nullptr : g_mime_header_get_value(all.front());
  return v ? v : "";
}

// The raw (undecoded) value of the first header of that name.
std::optional<std::string> first_raw_header(GMimeObject* object, std::string_view name) {
  auto all = headers_named(object, name);
  if (all.empty()) return std::nullopt;
  const char* v = g_mime_header_get_raw_value(all.front());
  return std::string(v ? v : "");
}

// Collapses each run of blanks, tabs, CRs and LFs into one space and drops them at both ends, so "
// <a@x>\r\n\t<b@y> " becomes "<a@x> <b@y>" and folded References compare as one line.
std::string join_tokens(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(s, start, i - start);
    }
  }
  return out;
}

// The address of a From value that names exactly one mailbox; empty otherwise.
std::string single_mailbox(const std::optional<std::string>& raw) {
  if (!raw) return {};
  InternetAddressList* list = internet_address_list_parse(nullptr, raw->c_str());
  if (!list) return {};
  std::string out;
  // An empty result stands for no From, a group, an unparsable value or several addresses; the
  // list is released on every path after a successful parse.
  if (internet_address_list_length(list) == 1) {
    InternetAddress* a = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      if (addr) out = addr;
    }
  }
  g_object_unref(list);
  return out;
}

// The content type without parameters, lower-cased.
std::string mime_type(GMimeObject* object) {
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  // A part without a content type is treated as text/plain.
  if (!ct) return "text/plain";
  char* t = g_mime_content_type_get_mime_type(ct);
  std::string out = ascii_lower(t ? t : "");
  g_free(t);
  return out;
}

// The body with its transfer encoding and character set undone; nothing when that fails.
std::optional<std::string> decoded_body(GMimeObject* object) {
  if (GMIME_IS_TEXT_PART(object)) {
    // Text parts go through g_mime_text_part_get_text, which undoes the character set; the result
    // is still rejected unless it is valid UTF-8.
    char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
    if (!t) return std::nullopt;
    std::string out(t);
    g_free(t);
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
  }
  if (!GMIME_IS_PART(object)) return std::nullopt;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (!content) return std::nullopt;
  GMimeStream* mem = g_mime_stream_mem_new();
  std::optional<std::string> out;
  // Other leaf parts write their decoded content into a memory stream; the bytes are copied out
  // before the stream is released.
  if (g_mime_data_wrapper_write_to_stream(content, mem) >= 0) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string s(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (text::is_valid_utf8(s)) out = std::move(s);
  }
  g_object_unref(mem);
  return out;
}

bool has_subparts(GMimeObject* object) { return GMIME_IS_MULTIPART(object); }

bool starts_with_at_word(std::string_view text, std::size_t at) {
  // Expects lower-cased text: "x-dkim=pass" fails because '-' comes before it, while "; dkim=pass"
  // counts as a word.
  if (at == 0) return true;
  const char c = text[at - 1];
  return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
}

// "dkim=pass" and the like standing as a word of its own.
bool reports_pass(std::string_view lower) {
  for (std::string_view method : {"dkim=pass", "spf=pass", "dmarc=pass"}) {
    // Checks every occurrence, so an embedded match early in the text does not hide a standalone
    // one later.
    for (auto at = lower.find(method); at != std::string_view::npos; at = lower.find(method, at + 1))
      if (starts_with_at_word(lower, at)) return true;
  }
  return false;
}

}  // namespace

// An empty list gives false. A failure token anywhere in any header rejects the message, matched
// as a plain substring without word bounds; a pass is accepted only from the topmost header.
bool is_authenticated(const std::vector<std::string>& authentication_results) {
  if (authentication_results.empty()) return false;
  for (const auto& value : authentication_results) {
    const std::string lower = ascii_lower(value);
    for (std::string_view failure : {"dkim=fail", "spf=fail", "dmarc=fail", "spf=softfail"})
      if (text::contains(lower, failure)) return false;
  }
  // The topmost header is the one the receiving server added above the message's own.
  return reports_pass(ascii_lower(authentication_results.front()));
}

std::string html_to_text(std::string_view html) {
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    // Each search resumes after the inserted text, so a replacement is never scanned again.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, i)) {
      out.append(s, i, at - i);
      out += to;
      i = at + from.size();
    }
    out.append(s, i);
    return out;
  };
  // Only these exact lower-case forms become line breaks; "<BR>" or "<br/>" lose their tag and add
  // no break.
  std::string s = replace_all(std::string(html), "<br>", "\n");
  s = replace_all(std::move(s), "</p>", "\n");
  s = replace_all(std::move(s), "</div>", "\n");
  std::string bare;
  bool in_tag = false;
  // Drops every '<' and '>' and everything between them, including a stray '>' outside any tag.
  for (char c : s) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) bare.push_back(c);
  }
  bare = replace_all(std::move(bare), "&nbsp;", " ");
  bare = replace_all(std::move(bare), "&amp;", "&");
  bare = replace_all(std::move(bare), "&lt;", "<");
  return replace_all(std::move(bare), "&gt;", ">");
}

// Unwraps a message to its top MIME part. A single part gives its decoded body, and HTML is
// converted. A multipart returns the first plain-text leaf at once, or a nested multipart whose
// text is not blank; the last text/html seen serves as the fallback.
std::string message_text(GMimeObject* message) {
  init_gmime();
  GMimeObject* object = message;
  if (object && GMIME_IS_MESSAGE(object)) object = g_mime_message_get_mime_part(GMIME_MESSAGE(object));
  if (!object) return {};
  if (!has_subparts(object)) {
    auto body = decoded_body(object);
    if (!body) return {};
    if (text::contains(mime_type(object), "html")) return html_to_text(*body);
    return std::move(*body);
  }
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  std::optional<std::string> html;
  const int count = g_mime_multipart_get_count(multipart);
  for (int i = 0; i < count; ++i) {
    GMimeObject* sub = g_mime_multipart_get_part(multipart, i);
    const std::string type = mime_type(sub);
    // A plain-text leaf that fails to decode gives empty text; the HTML alternative is not used in
    // that case.
    if (type == "text/plain" && !has_subparts(sub)) return decoded_body(sub).value_or(std::string());
    if (type.starts_with("multipart/")) {
      std::string inner = message_text(sub);
      if (!text::trim(inner).empty()) return inner;
    } else if (type == "text/html") {
      html = decoded_body(sub);
    }
  }
  return html ? html_to_text(*html) : std::string();
}

// Keeps lines until a quote introduction: an "On … wrote:" on one line or split over two,
// "-----Original Message", or a row of 32 underscores. Lines starting with '>' are skipped, but
// scanning goes on, so "Thanks\n> old\nOn Mon, X wrote:" gives "Thanks".
std::string cut_quoted_history(std::string_view text) {
  const auto lines = text::split_lines(text);
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = text::trim(lines[i]);
    if (t.starts_with("On ")) {
      if (t.ends_with("wrote:")) break;
      if (i + 1 < lines.size() && text::trim(lines[i + 1]).ends_with("wrote:")) break;
    }
    if (t.starts_with("-----Original Message")) break;
    if (t.starts_with(std::string(32, '_'))) break;
    if (t.starts_with('>')) continue;
    if (!first) out += '\n';
    out += lines[i];
    first = false;
  }
  return std::string(text::trim(out));
}

std::string search_date(std::uint64_t now_ms) {
  static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 3 × 86,400,000 ms; a clock earlier than that clamps the start to 0.
  constexpr std::uint64_t THREE_DAYS = 259'200'000;
  const std::uint64_t since = now_ms > THREE_DAYS ? now_ms - THREE_DAYS : 0;
  const std::string local = clock::format_local_time(static_cast<std::int64_t>(since));
  // "YYYY-MM-DD HH:MM"
  const int month = std::stoi(local.substr(5, 2));
  const int day = std::stoi(local.substr(8, 2));
  return fmt::format("{}-{}-{}", day, MONTHS[static_cast<std::size_t>(std::clamp(month, 1, 12) - 1)], local.substr(0, 4));
}

bool is_wanted(const std::vector<std::string>& sent_ids, bool own_mailbox, const EmailReply& reply) {
  // Threaded mail is wanted whether In-Reply-To equals a sent id or References contains one.
  for (const auto& id : sent_ids) {
    if (reply.in_reply_to == id) return true;
    if (!id.empty() && text::contains(reply.references, id)) return true;
  }
  // When the mailbox is not the person's own, every reply is wanted; otherwise only subjects
  // holding "qelt" in any case.
  if (!own_mailbox) return true;
  return text::contains(text::to_lower(reply.subject), "qelt");
}

std::optional<EmailReply> parse_reply(std::string_view raw, std::uint32_t seq) {
  init_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  // nullopt only when GMime builds no message; every other missing field becomes empty.
  if (!message) return std::nullopt;
  GMimeObject* object = GMIME_OBJECT(message);

  EmailReply r;
  // The ids are read raw and trimmed, so they compare byte for byte with the sent Message-IDs,
  // while the subject is decoded.
  r.message_id = std::string(text::trim(first_raw_header(object, "Message-ID").value_or("")));
  r.references = join_tokens(first_raw_header(object, "References").value_or(""));
  r.in_reply_to = std::string(text::trim(first_raw_header(object, "In-Reply-To").value_or("")));
  r.subject = first_header(object, "Subject");
  r.from = single_mailbox(first_raw_header(object, "From"));
  r.seq = seq;
  // Passes all Authentication-Results headers in top-down order, so the receiving server's header
  // is front().
  r.authenticated = is_authenticated(header_values(object, "Authentication-Results"));
  // Quoted history is cut after the text is extracted and the HTML converted.
  r.text = cut_quoted_history(message_text(object));
  g_object_unref(message);
  return r;
}

}  // namespace qelt::email
