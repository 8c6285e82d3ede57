// Readable failure output for the e-mail records.
#pragma once

#include <ostream>

#include "autonomy/email.h"

namespace qelt::email {

// This overload sits in qelt::email beside EmailSettings, so argument-dependent lookup lets gtest
// find it and print a failed comparison field by field, password included.
inline void PrintTo(const EmailSettings& s, std::ostream* os) {
  *os << "{" << s.address << " | " << s.password << " | " << s.owner << " | " << s.imap_host << ":" << s.imap_port
      << " | " << s.smtp_host << ":" << s.smtp_port << "}";
}

// Every field shown, seq and authenticated too, is printed, so a failed whole-reply comparison
// shows which field differs.
inline void PrintTo(const EmailReply& r, std::ostream* os) {
  *os << "{id " << r.message_id << " | refs " << r.references << " | irt " << r.in_reply_to << " | subject "
      << r.subject << " | from " << r.from << " | text " << r.text << " | seq " << r.seq
      << " | auth " << r.authenticated << "}";
}

}  // namespace qelt::email
