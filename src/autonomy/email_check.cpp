// One visit to the agent's mailbox: the replies of the person since three days ago.
#include <algorithm>

#include <fmt/format.h>

#include "autonomy/email.h"
#include "autonomy/email_imap.h"
#include "autonomy/email_tls.h"
#include "base/text.h"
#include "state/clock.h"

namespace qelt::email {
namespace {

// An exact, case-sensitive comparison of the whole Message-ID, angle brackets included.
bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether a parsed reply passes the filters that do not depend on the caller's wish.
bool passes_filters(const EmailReply& r, const EmailSettings& settings, const std::vector<std::string>& sent_ids,
                    const std::vector<std::string>& handled_ids) {
  // Sent copies and handled replies are dropped by exact id. The sender must be the owner,
  // ignoring ASCII case; parse_reply leaves `from` empty when From holds more than one mailbox, so
  // such mail never passes.
  if (listed(sent_ids, r.message_id)) return false;
  if (listed(handled_ids, r.message_id)) return false;
  if (!text::ascii_iequal(r.from, settings.owner)) return false;
  return r.authenticated;
}

}  // namespace

std::expected<std::vector<EmailReply>, std::string> check_replies(const EmailSettings& settings,
                                                                  const std::vector<std::string>& sent_ids,
                                                                  const std::vector<std::string>& handled_ids,
                                                                  const WantedFn& wanted) {
  // The configuration is read once for the whole visit; its time-outs bound the connect, the TLS
  // handshake and every later server reply.
  const ClientConfig config = client_config();
  TlsOptions tls{config.ca_file, config.connect_timeout, config.io_timeout};
  auto stream = open_tls(settings.imap_host, settings.imap_port, tls);
  if (!stream) return std::unexpected(fmt::format("Couldn't reach {}: {}", settings.imap_host, stream.error()));
  ImapLimits limits;
  // A message larger than max_message_bytes is read but dropped, arriving without a body, and is
  // skipped below.
  limits.max_literal = config.max_message_bytes;
  ImapClient imap(**stream, limits);
  if (auto ok = imap.read_greeting(); !ok)
    return std::unexpected(fmt::format("Couldn't reach {}: {}", settings.imap_host, ok.error()));
  if (auto ok = imap.login(settings.address, settings.password); !ok)
    return std::unexpected(fmt::format("Sign-in refused ({}). Check the app password.", ok.error()));
  if (auto ok = imap.select("INBOX"); !ok) return std::unexpected(ok.error());

  // The search uses the owner without double quotes, while passes_filters compares against the
  // unchanged owner.
  std::string owner = settings.owner;
  std::erase(owner, '"');
  auto seqs = imap.search({ImapArg::atom("UNSEEN"), ImapArg::atom("SINCE"), ImapArg::atom(search_date(clock::read_now_ms())),
                           ImapArg::atom("FROM"), ImapArg::string(owner)});
  if (!seqs) return std::unexpected(seqs.error());

  std::vector<EmailReply> accepted;
  // No FETCH is sent when nothing matched.
  if (!seqs->empty()) {
    auto fetched = imap.fetch_bodies(*seqs);
    if (!fetched) return std::unexpected(fetched.error());
    for (const auto& m : *fetched) {
      if (!m.body) continue;
      auto reply = parse_reply(*m.body, m.seq);
      if (!reply || !passes_filters(*reply, settings, sent_ids, handled_ids)) continue;
      // An empty `wanted` accepts every reply that passed the filters.
      if (wanted && !wanted(*reply)) continue;
      accepted.push_back(std::move(*reply));
    }
    // Messages are marked seen only after the filtering, and only the accepted ones; a failed mark
    // is ignored. The logout's result is also ignored, so the replies are returned either way.
    for (const auto& r : accepted) (void)imap.store_seen(r.seq);
  }
  (void)imap.logout();
  return accepted;
}

}  // namespace qelt::email
