/*
 * Performs one HTTP request with libcurl's multi interface, so the loop wakes at least every 100
 * ms to test the caller's stop flag and a read-inactivity limit. perform checks the method and
 * headers, builds an exact header list and sets the options, then drives curl_multi_perform and
 * curl_multi_poll. It stops when the transfer ends, a stop is asked for, or no data arrives for
 * too long. The header and body callbacks share a Transfer with that loop: on_header parses status
 * lines and headers, and on_body either passes chunks to on_chunk or collects the body up to
 * max_body.
 */
#include "base/http.h"

#include "base/text.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace qelt::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for network activity lasts before the stop flag and the read limit are
// tested again.
constexpr int POLL_MS = 100;
constexpr long BUFFER_SIZE = 8192;


// What the callbacks share with the transfer loop.
struct Transfer {
  // Points at the caller's Request for the length of perform; the callbacks read its stop test,
  // on_chunk and max_body through it.
  const Request* req = nullptr;
  Head head;
  std::string body;
  bool truncated = false;
  bool stopped = false;
  bool aborted = false;
  bool head_done = false;
  bool head_complete = false;  // the empty line after the headers arrived
  // Both callbacks refresh this, and the loop measures read_timeout from it.
  Clock::time_point last_activity = Clock::now();
  CURL* easy = nullptr;
};

// A request without should_stop is never stopped.
bool stop_requested(const Request& r) { return r.should_stop && r.should_stop(); }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning n tells libcurl the whole line was used; any other count fails the transfer.
  std::size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of a head; a 1xx head is followed by the real one.
    t->head_complete = t->head.status >= 200;
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or similar) starts the head afresh.
    t->head = Head{};
    t->head_complete = false;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Reads the digits after the first space, so "HTTP/2 404" gives 404. A status line without
      // digits leaves 0.
      unsigned status = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
      t->head.status = status;
    }
    return n;
  }
  std::size_t colon = line.find(':');
  // Lines without a colon, or starting with one, are dropped.
  if (colon != std::string_view::npos && colon > 0) {
    std::string name(line.substr(0, colon));
    std::string value(text::trim(line.substr(colon + 1)));
    t->head.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_activity = Clock::now();
  // At the first body bytes, libcurl's own response code replaces the parsed status when it has
  // one.
  if (!t->head_done) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code > 0) t->head.status = static_cast<unsigned>(code);
    t->head_done = true;
  }
  // Returning fewer bytes than given makes libcurl end the transfer with a write error. perform
  // then reports Stopped, since it tests that flag first.
  if (stop_requested(*t->req)) {
    t->stopped = true;
    return 0;
  }
  std::string_view chunk(data, n);
  bool success = t->head.status >= 200 && t->head.status < 300;
  // Chunks are streamed only for 2xx replies unless chunks_for_every_status is set. Other bodies
  // are collected, and a streamed body leaves the collected body empty.
  if (t->req->on_chunk && (success || t->req->chunks_for_every_status)) {
    if (!t->req->on_chunk(t->head, chunk)) {
      t->aborted = true;
      return 0;
    }
    return n;
  }
  // For example, with max_body 10, 8 bytes held and a 5-byte chunk, room is 2. The 2 bytes are
  // appended and the transfer ends with a write error, which perform accepts because truncated is
  // set.
  std::size_t room = t->req->max_body - std::min(t->req->max_body, t->body.size());
  if (chunk.size() > room) {
    t->body.append(chunk.substr(0, room));
    t->truncated = true;
    return 0;
  }
  t->body.append(chunk);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name).has_value(); }

curl_slist* build_header_list(const Request& r) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No header the caller did not ask for: libcurl would add these on its own.
  if (!has_header(r.headers, "accept")) list = curl_slist_append(list, "Accept:");
  if (!has_header(r.headers, "expect")) list = curl_slist_append(list, "Expect:");
  // A body goes out with only the content type the caller gave (none otherwise).
  if (!has_header(r.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
  return list;
}

Error transport(std::string text) { return Error{Error::Kind::Transport, std::move(text)}; }

// A line break (or NUL) in a header would end the header early and let the rest of the text
// become headers of its own.
bool is_safe_header(const std::string& name, const std::string& value) {
  // The length 3 keeps the NUL inside the set; a plain literal would end before it.
  auto bad = [](const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; };
  // A colon in the name would move where the name ends and the value begins.
  return !name.empty() && !bad(name) && !bad(value) && name.find(':') == std::string::npos;
}

// A method is one token (tchar of RFC 9110): anything else could add to the request line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (text::ascii_iequal(n, name)) return v;
  return std::nullopt;
}

std::expected<Response, Error> perform(const Request& request) {
  init_library();
  // A stop asked for before the call sends nothing.
  if (stop_requested(request)) return std::unexpected(Error{Error::Kind::Stopped, "stopped"});
  for (const auto& [name, value] : request.headers)
    if (!is_safe_header(name, value))
      return std::unexpected(transport("a header name or value holds a line break or is empty"));
  if (!is_token(request.method))
    return std::unexpected(transport("the method must be one word of letters, digits and !#$%&'*+-.^_`|~"));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(transport("the HTTP library could not start"));
  std::unique_ptr<curl_slist, ListDeleter> header_list(build_header_list(request));

  Transfer t;
  t.req = &request;
  t.easy = easy.get();
  // libcurl writes its detailed message here, so the buffer must outlive the transfer loop.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = easy.get();

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Only http and https URLs are accepted.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // No signals are used for timeouts, which matters when several threads make requests.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // "*" turns off proxies for every host.
  if (request.no_proxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Redirects are not followed, so the caller sees the 3xx itself; every request uses a new
  // connection that is never reused.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, BUFFER_SIZE);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // A total_timeout of zero means no overall limit; the connect timeout is always set.
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const std::string& m = request.method;
  // POST, PUT and PATCH send a body even when it is empty. Any other method sends one when a body
  // is given. libcurl reads request.body in place during the call.
  bool sends_body = !request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH";
  if (sends_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    // For example, PUT keeps POST's body handling but puts PUT in the request line.
    if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "HEAD") {
    // HEAD uses NOBODY so libcurl does not wait for a body.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (m != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return std::unexpected(transport("the HTTP library could not start"));

  CURLcode result = CURLE_OK;
  bool done = false;
  bool timed_out = false;
  t.last_activity = Clock::now();
  while (!done) {
    int running = 0;
    // Completion is learned from curl_multi_info_read, not from the running count.
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), c);
      return std::unexpected(transport(curl_multi_strerror(mc)));
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (t.stopped || stop_requested(request)) {
      t.stopped = true;
      break;
    }
    // A read_timeout of zero turns this off. The limit counts time since the last data, so a slow
    // but steady transfer never times out.
    if (request.read_timeout.count() > 0 && Clock::now() - t.last_activity > request.read_timeout) {
      timed_out = true;
      break;
    }
    // Returns early on network activity, else after POLL_MS.
    curl_multi_poll(multi.get(), nullptr, 0, POLL_MS, nullptr);
  }
  curl_multi_remove_handle(multi.get(), c);

  // Stopped and Aborted are tested before libcurl's result, because both end the transfer with a
  // write error that would otherwise look like a failure.
  if (t.stopped) return std::unexpected(Error{Error::Kind::Stopped, "stopped"});
  if (t.aborted) return std::unexpected(Error{Error::Kind::Aborted, "aborted"});
  auto failed = [&t](std::string text) {
    Error e = transport(std::move(text));
    // The head is passed on only when it was complete, so a half-read head is never reported.
    if (t.head_complete) e.head = std::move(t.head);
    return std::unexpected(std::move(e));
  };
  if (timed_out)
    return failed(fmt::format("Operation timed out: no data for {} milliseconds", request.read_timeout.count()));
  // The write error caused by truncation counts as success, with truncated set.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.truncated))
    return failed(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result)));

  Response r;
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // libcurl's code comes first; the parsed status is used when libcurl reports none.
  r.status = code > 0 ? static_cast<unsigned>(code) : t.head.status;
  r.headers = std::move(t.head.headers);
  r.body = std::move(t.body);
  r.truncated = t.truncated;
  return r;
}

}  // namespace qelt::http
