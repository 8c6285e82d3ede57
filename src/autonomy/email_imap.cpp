/*
 * An IMAP client over a byte stream that reads through one buffer (buf_, with pos_ as the read
 * mark). fill() adds bytes, read_line() cuts lines, and read_response() joins one response's lines
 * and keeps aside the literals that "{n}" markers announce. run() tags a command, sends it, hands
 * untagged responses to a callback and ends at its own tag; the command methods are built on it,
 * and search and FETCH replies are parsed with Parser. read_greeting() must read the server's
 * first response before any command, and bye_ keeps the last BYE text for a later "closed" error.
 */
#include "autonomy/email_imap.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace qelt::email {
namespace {

// Each fill() reads at most this much. It is also the consumed-prefix size past which the buffer
// is compacted.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// Lists nest this deep at most: the parser recurses per level, and a server's line of
// parentheses must not exhaust the stack.
constexpr int MAX_LIST_DEPTH = 32;

// The client's own texts end without a full stop: callers put them inside their own sentences.
std::string lost_text(std::string_view why) { return fmt::format("No answer from the mail server ({})", why); }
// `bye` is the text of the last untagged BYE, so a connection that then ends gives the server's
// reason.
std::string closed_text(std::string_view bye) {
  if (bye.empty()) return "The mail server closed the connection";
  return fmt::format("The mail server closed the connection ({})", bye);
}
std::string bad_answer(std::string_view what) { return fmt::format("Bad answer from the mail server: {}", what); }

// A parsed value of a response: an atom (numbers included), a string, NIL, a parenthesised
// list, or a literal that was over the bound.
struct Value {
  // Dropped marks a literal over max_literal: its bytes were read off the stream but not kept.
  enum class Kind : std::uint8_t { Atom, String, Nil, List, Dropped };
  Kind kind = Kind::Nil;
  std::string text;
  std::vector<Value> items;
};

// Reads values from a response's text, taking its literals in order by their markers.
class Parser {
 public:
  // Holds a reference to the literals, so the response they came from must outlive the parser.
  Parser(std::string_view text, const std::vector<std::optional<std::string>>& literals)
      : text_(text), literals_(literals) {}

  bool at_end() {
    skip_spaces();
    return i_ >= text_.size();
  }

  // Gives nothing at the end, at a stray ")" or on any malformed value; list() sees its own ")"
  // before calling here.
  std::optional<Value> value() {
    skip_spaces();
    if (i_ >= text_.size()) return std::nullopt;
    const char c = text_[i_];
    if (c == '(') return list();
    if (c == '"') return quoted();
    if (c == '{') return literal();
    if (c == ')') return std::nullopt;
    return atom();
  }

 private:
  void skip_spaces() {
    while (i_ < text_.size() && text_[i_] == ' ') ++i_;
  }

  // An unclosed or too deeply nested list fails the whole value, not just the inner part.
  std::optional<Value> list() {
    if (depth_ >= MAX_LIST_DEPTH) return std::nullopt;
    ++i_;  // "("
    ++depth_;
    Value v{Value::Kind::List, {}, {}};
    for (;;) {
      skip_spaces();
      if (i_ >= text_.size()) break;
      if (text_[i_] == ')') {
        ++i_;
        --depth_;
        return v;
      }
      auto item = value();
      if (!item) break;
      v.items.push_back(std::move(*item));
    }
    --depth_;
    return std::nullopt;
  }

  // A backslash takes the next character as it is; a string without its closing quote fails.
  std::optional<Value> quoted() {
    ++i_;
    Value v{Value::Kind::String, {}, {}};
    while (i_ < text_.size()) {
      char c = text_[i_++];
      if (c == '"') return v;
      if (c == '\\' && i_ < text_.size()) c = text_[i_++];
      v.text.push_back(c);
    }
    return std::nullopt;
  }

  // The size in "{n}" is not read here: read_response already used it. The marker is skipped and
  // the next stored literal is taken, so "BODY[] {1234}" yields literals_[0] for the first marker.
  std::optional<Value> literal() {
    const auto close = text_.find('}', i_);
    if (close == std::string::npos || next_literal_ >= literals_.size()) return std::nullopt;
    i_ = close + 1;
    const auto& lit = literals_[next_literal_++];
    if (!lit) return Value{Value::Kind::Dropped, {}, {}};
    return Value{Value::Kind::String, *lit, {}};
  }

  // An atom, with any "[...]" section (which may hold blanks and parentheses) and "<...>"
  // partial range kept in it, as in BODY[HEADER.FIELDS (FROM)]<0>.
  std::optional<Value> atom() {
    // For example, "BODY[HEADER.FIELDS (FROM)]<0>" stays one atom because blanks and parentheses
    // inside "[...]" do not end it. NIL in any case becomes Nil.
    const std::size_t start = i_;
    int depth = 0;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '[') ++depth;
      else if (c == ']' && depth > 0) --depth;
      else if (depth == 0 && (c == ' ' || c == '(' || c == ')')) break;
      ++i_;
    }
    Value v{Value::Kind::Atom, std::string(text_.substr(start, i_ - start)), {}};
    if (text::ascii_iequal(v.text, "NIL")) v.kind = Value::Kind::Nil;
    return v;
  }

  std::string_view text_;
  const std::vector<std::optional<std::string>>& literals_;
  std::size_t i_ = 0;
  std::size_t next_literal_ = 0;
  int depth_ = 0;
};

// The whole text must be digits that fit 32 bits: "42x", "" and "4294967296" all give nothing.
std::optional<std::uint32_t> parse_number(std::string_view s) {
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// Splits "word rest" at the first blank.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
  // Only one blank is taken, so "a  b" gives "a" and " b".
  auto sp = s.find(' ');
  if (sp == std::string_view::npos) return {s, {}};
  return {s.substr(0, sp), s.substr(sp + 1)};
}

}  // namespace

// "[ALERT] Try later" gives "Try later"; a "[" with no "]" is kept as it is.
std::string strip_response_code(std::string_view text) {
  text = text::trim(text);
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close != std::string_view::npos) text = text::trim(text.substr(close + 1));
  }
  return std::string(text);
}

// CR, LF, NUL and non-ASCII bytes give nothing, and run() then sends the string as a literal.
// Backslashes and quotes are escaped.
std::optional<std::string> quote_imap_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) return std::nullopt;
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

// ---- reading ----

std::expected<void, std::string> ImapClient::fill() {
  // A fully consumed buffer is emptied. A consumed prefix over READ_CHUNK is erased, and a smaller
  // one is left so small shifts are not repeated. Either way pos_ may move, so callers keep
  // offsets relative to pos_.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > READ_CHUNK) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t old = buf_.size();
  buf_.resize(old + READ_CHUNK);
  // On a read error the buffer goes back to its old size. A zero-byte read is the server closing
  // the connection.
  auto n = io_.read_some(buf_.data() + old, READ_CHUNK);
  if (!n) {
    buf_.resize(old);
    return std::unexpected(lost_text(n.error()));
  }
  buf_.resize(old + *n);
  if (*n == 0) return std::unexpected(closed_text(bye_));
  return {};
}

std::expected<std::string, std::string> ImapClient::read_line() {
  // Bytes already searched are not searched again. The offset stays valid after fill() because the
  // unread bytes still start at pos_.
  std::size_t scanned = 0;  // bytes after pos_ known to hold no line feed (fill may move pos_)
  for (;;) {
    const auto lf = buf_.find('\n', pos_ + scanned);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      // Only a CR right before the LF is removed; a bare LF also ends a line.
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      if (end - pos_ > limits_.max_line) return std::unexpected(bad_answer("a line over the length limit"));
      std::string line = buf_.substr(pos_, end - pos_);
      pos_ = lf + 1;
      return line;
    }
    // The limit is checked before reading more, so a line with no LF cannot grow the buffer past
    // about max_line plus one chunk.
    if (buf_.size() - pos_ > limits_.max_line) return std::unexpected(bad_answer("a line over the length limit"));
    scanned = buf_.size() - pos_;
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
}

std::expected<std::optional<std::string>, std::string> ImapClient::read_literal(std::size_t n) {
  // A literal over the limit is still read to its end so the stream stays in step; only its bytes
  // are thrown away, and empty is returned.
  const bool keep = n <= limits_.max_literal;
  std::string out;
  if (keep) out.reserve(n);
  while (n > 0) {
    if (pos_ == buf_.size()) {
      if (auto ok = fill(); !ok) return std::unexpected(ok.error());
    }
    const std::size_t take = std::min(n, buf_.size() - pos_);
    if (keep) out.append(buf_, pos_, take);
    pos_ += take;
    n -= take;
  }
  if (!keep) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

std::expected<ImapClient::Response, std::string> ImapClient::read_response() {
  Response r;
  for (;;) {
    auto line = read_line();
    if (!line) return std::unexpected(line.error());
    // The text joins the lines but not the literal bytes: "* 1 FETCH (BODY[] {5}" then ")" becomes
    // "* 1 FETCH (BODY[] {5})", with the 5 bytes in literals[0].
    r.text += *line;
    // The limit applies to the joined text as well as to each line.
    if (r.text.size() > limits_.max_line) return std::unexpected(bad_answer("a response over the length limit"));
    // A line ending in "{n}" (or "{n+}") is followed by n bytes and then the rest of the response.
    if (!line->ends_with('}')) return r;
    const auto open = line->rfind('{');
    if (open == std::string::npos) return r;
    // These are the characters between the last "{" and the closing "}"; "{12+}" leaves "12".
    std::string_view digits = std::string_view(*line).substr(open + 1, line->size() - open - 2);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Anything other than plain digits, such as "{}" or "{x}", ends the response as ordinary text.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
      return r;  // not a literal marker, just text ending in "}"
    auto lit = read_literal(n);
    if (!lit) return std::unexpected(lit.error());
    r.literals.push_back(std::move(*lit));
  }
}

std::expected<void, std::string> ImapClient::send(std::string_view bytes) {
  if (auto ok = io_.write_all(bytes); !ok) return std::unexpected(lost_text(ok.error()));
  return {};
}

// ---- commands ----

std::expected<void, std::string> ImapClient::read_greeting() {
  // The first response must be "* OK" or "* PREAUTH"; "* BYE" gives the server's text as the
  // error.
  auto r = read_response();
  if (!r) return std::unexpected(r.error());
  auto [star, rest] = first_word(r->text);
  auto [status, text] = first_word(rest);
  if (star == "*" && (text::ascii_iequal(status, "OK") || text::ascii_iequal(status, "PREAUTH"))) return {};
  if (star == "*" && text::ascii_iequal(status, "BYE"))
    return std::unexpected(fmt::format("the server said: {}", strip_response_code(text)));
  return std::unexpected(bad_answer("no greeting"));
}

// Waits for the "+" that lets a literal follow; untagged responses may come first, and a
// tagged answer instead means the command was refused.
std::expected<void, std::string> ImapClient::wait_continuation(const std::string& tag, std::string_view command) {
  for (;;) {
    auto r = read_response();
    if (!r) return std::unexpected(r.error());
    // Any line starting with "+" and a blank, or a lone "+", lets the literal follow.
    if (r->text == "+" || r->text.starts_with("+ ")) return {};
    auto [first, rest] = first_word(r->text);
    if (first == "*") {
      auto [status, text] = first_word(rest);
      // A BYE is only recorded here; the wait goes on until the connection ends or the tagged
      // answer comes.
      if (text::ascii_iequal(status, "BYE")) bye_ = strip_response_code(text);
      continue;
    }
    if (first == tag) {
      auto [status, text] = first_word(rest);
      std::string why = strip_response_code(text);
      if (why.empty()) why = fmt::format("{} was refused", command);
      return std::unexpected(why);
    }
    return std::unexpected(bad_answer("an unexpected line"));
  }
}

std::expected<void, std::string> ImapClient::run(std::string_view command, const std::vector<ImapArg>& args,
                                                 const Untagged& on_untagged) {
  // For example, a counter of 7 gives "A0007"; past 9999 the tag just widens.
  const std::string tag = fmt::format("A{:04}", next_tag_++);
  std::string out = tag + " " + std::string(command);
  for (const auto& a : args) {
    out += ' ';
    // Atoms go out as written. Strings are quoted when they can be, else sent as a literal.
    if (!a.is_string) {
      out += a.text;
      continue;
    }
    if (auto q = quote_imap_string(a.text)) {
      out += *q;
      continue;
    }
    // A synchronising literal: the size, then the bytes once the server says "+".
    out += fmt::format("{{{}}}\r\n", a.text.size());
    if (auto ok = send(out); !ok) return ok;
    if (auto ok = wait_continuation(tag, command); !ok) return ok;
    out = a.text;
  }
  out += "\r\n";
  if (auto ok = send(out); !ok) return ok;

  // Untagged lines go to the callback. Unasked continuations and other tags are skipped. The own
  // tag's OK succeeds; NO or BAD fails with the server's text, or "X was refused" when it gives
  // none.
  for (;;) {
    auto r = read_response();
    if (!r) return std::unexpected(r.error());
    auto [first, rest] = first_word(r->text);
    if (first == "*") {
      auto [status, text] = first_word(rest);
      if (text::ascii_iequal(status, "BYE")) bye_ = strip_response_code(text);
      if (on_untagged) on_untagged(*r);
      continue;
    }
    if (first == "+") continue;  // a continuation nobody asked for
    if (first != tag) continue;  // another command's tag: not ours to judge
    auto [status, text] = first_word(rest);
    if (text::ascii_iequal(status, "OK")) return {};
    std::string why = strip_response_code(text);
    if (why.empty()) why = fmt::format("{} was refused", command);
    return std::unexpected(why);
  }
}

std::expected<void, std::string> ImapClient::login(const std::string& user, const std::string& password) {
  // Both go as strings, so a password with a quote is escaped and one with non-ASCII bytes is sent
  // as a literal.
  return run("LOGIN", {ImapArg::string(user), ImapArg::string(password)});
}

std::expected<void, std::string> ImapClient::select(const std::string& mailbox) {
  return run("SELECT", {ImapArg::string(mailbox)});
}

// Numbers from every "* SEARCH 3 5 8" line are gathered; zero and non-numbers are skipped.
std::expected<std::vector<std::uint32_t>, std::string> ImapClient::search(const std::vector<ImapArg>& criteria) {
  std::vector<std::uint32_t> found;
  auto ok = run("SEARCH", criteria, [&](const Response& r) {
    auto [star, rest] = first_word(r.text);
    auto [name, numbers] = first_word(rest);
    if (!text::ascii_iequal(name, "SEARCH")) return;
    while (!numbers.empty()) {
      auto [word, more] = first_word(numbers);
      if (auto n = parse_number(word); n && *n > 0) found.push_back(*n);
      numbers = more;
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return found;
}

std::expected<std::vector<FetchedMessage>, std::string> ImapClient::fetch_bodies(const std::vector<std::uint32_t>& seqs) {
  // The set is comma-joined, as "3,5,8". An empty list would send an empty set, and check_replies
  // never asks for one.
  std::string set;
  for (auto s : seqs) {
    if (!set.empty()) set += ',';
    set += std::to_string(s);
  }
  std::vector<FetchedMessage> out;
  // Only the first FETCH with a BODY[] is kept for each sequence number. This is a linear look per
  // response.
  auto seen = [&](std::uint32_t seq) {
    for (const auto& m : out)
      if (m.seq == seq) return true;
    return false;
  };
  // BODY.PEEK[] leaves the \Seen flag unchanged; the server answers with a BODY[] item.
  auto ok = run("FETCH", {ImapArg::atom(set), ImapArg::atom("BODY.PEEK[]")}, [&](const Response& r) {
    auto [star, rest] = first_word(r.text);
    auto [number, after] = first_word(rest);
    auto [name, items_text] = first_word(after);
    auto seq = parse_number(number);
    if (!seq || !text::ascii_iequal(name, "FETCH")) return;
    // Literals cannot come before the item list, so its markers pair with r.literals in order.
    Parser p(items_text, r.literals);
    auto items = p.value();
    if (!items || items->kind != Value::Kind::List) return;
    FetchedMessage m{*seq, std::nullopt};
    bool had_body = false;
    // Items come in key and value pairs; an odd last item is ignored.
    for (std::size_t i = 0; i + 1 < items->items.size(); i += 2) {
      const Value& key = items->items[i];
      const Value& val = items->items[i + 1];
      if (key.kind != Value::Kind::Atom || !text::ascii_iequal(key.text, "BODY[]")) continue;
      had_body = true;
      // A dropped or NIL body still records the message, with no body, and the caller skips it.
      if (val.kind == Value::Kind::String) m.body = val.text;
    }
    // FETCH responses without BODY[], such as flag updates, add nothing.
    if (had_body && !seen(*seq)) out.push_back(std::move(m));
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

std::expected<void, std::string> ImapClient::store_seen(std::uint32_t seq) {
  // The untagged FETCH the server may send in answer is ignored, since no callback is given.
  return run("STORE", {ImapArg::atom(std::to_string(seq)), ImapArg::atom("+FLAGS"), ImapArg::atom("(\\Seen)")});
}

// The server's BYE before the tagged OK is recorded in bye_ by run().
std::expected<void, std::string> ImapClient::logout() { return run("LOGOUT", {}); }

}  // namespace qelt::email
