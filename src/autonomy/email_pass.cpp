/*
 * Runs the periodic mailbox check. check_email loads the settings, snapshots the Store, asks
 * check_replies for wanted replies that are not yet handled, then sets a status line and files
 * each reply. Filing a reply adds its Message-ID to the capped handled list, logs its subject and
 * first line, and pushes a WakeRequest carrying the matched thread. run_email_passes loops for
 * ever, and email_thread runs it with pause_work while an AtWork is held. Store access goes only
 * through with_store and snapshot, so the network visit works on a copy.
 */
#include "autonomy/email_pass.h"

#include <thread>

#include <fmt/format.h>

#include "autonomy/stop.h"
#include "base/text.h"
#include "state/clock.h"

namespace qelt::autonomy {
namespace {

void set_status(std::string status) {
  with_store([&](Store& s) { s.email_status = std::move(status); });
}

// The reply's text up to its first line feed (a carriage return before it dropped).
std::string_view first_line(std::string_view text) {
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Records the reply as handled, logs it and queues its wake; each step takes its own short lock.
void file_reply(const std::vector<std::pair<std::string, std::string>>& email_ids, email::EmailReply reply) {
  with_store([&](Store& s) {
    s.email_handled.push_back(reply.message_id);
    // Erases from the front, so the newest EMAIL_HANDLED_CAP ids stay; with 501 entries, the
    // oldest one goes.
    if (s.email_handled.size() > EMAIL_HANDLED_CAP)
      s.email_handled.erase(s.email_handled.begin(), s.email_handled.end() - EMAIL_HANDLED_CAP);
  });
  // Looks up the thread in the snapshot's email_ids, not the live Store.
  std::optional<std::string> thread = thread_of_reply(email_ids, reply);
  log_event(EMAIL_WAKE_SOURCE, fmt::format("{}: {}", reply.subject, first_line(reply.text)), true);
  std::string prompt = fmt::format("Subject: {}\n\n{}", reply.subject, reply.text.empty() ? "(no text)" : reply.text);
  WAKE_QUEUE.push_back(WakeRequest{std::string(EMAIL_WAKE_SOURCE), std::move(prompt), std::move(thread), std::move(reply)});
}

}  // namespace

std::optional<std::string> thread_of_reply(const std::vector<std::pair<std::string, std::string>>& email_ids,
                                           const email::EmailReply& reply) {
  // Walks newest first, so when two sent messages match, the later-sent thread wins.
  for (auto it = email_ids.rbegin(); it != email_ids.rend(); ++it) {
    const std::string& id = it->first;
    // An empty id would occur in every References text.
    if (id.empty()) continue;
    if (id == reply.in_reply_to || text::contains(reply.references, id)) return it->second;
  }
  return std::nullopt;
}

void check_email() {
  auto settings = email::load_settings();
  // On failure the status becomes the error text and no reply is filed.
  if (!settings) return set_status(settings.error());
  const Store snap = snapshot();
  std::vector<std::string> sent_ids;
  for (const auto& [id, thread] : snap.email_ids) sent_ids.push_back(id);
  // When the agent and the person share one mailbox, is_wanted also requires "qelt" in the subject
  // of unthreaded mail.
  const bool own_mailbox = text::ascii_iequal(settings->address, settings->owner);
  auto replies = email::check_replies(*settings, sent_ids, snap.email_handled, [&](const email::EmailReply& r) {
    return email::is_wanted(sent_ids, own_mailbox, r);
  });
  if (!replies) return set_status(replies.error());
  const auto now = static_cast<std::int64_t>(clock::read_now_ms());
  set_status(fmt::format("{} \u00b7 checked {}", settings->address, clock::format_short_stamp(now)));
  // Every reply is filed against the same snapshot taken before the visit.
  for (email::EmailReply& r : *replies) file_reply(snap.email_ids, std::move(r));
}

void run_email_passes(const SleepFn& sleep) {
  for (;;) {
    check_email();
    sleep(EMAIL_PASS_INTERVAL);
  }
}

void email_thread() {
  AtWork at_work;
  run_email_passes(pause_work);
}

}  // namespace qelt::autonomy
