// What the thread rail works out apart from drawing: a thread's day group and age, the account
// row's two lines and the avatar's initial.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/account.h"
#include "model/account_status.h"

namespace qelt::app {

// The group a thread updated at `updated` falls in at `now` (Unix ms), by local days (`offset`,
// local minus UTC, ms): "Today", "Yesterday", "This week" (two to six days back) or "Earlier"
// (older, or in the future).
std::string_view day_group(std::uint64_t updated, std::uint64_t now, std::int64_t offset);

// How long ago `updated` was at `now`: "now" below a minute (and for the future), then whole
// minutes "5m", hours "3h" or days "2d".
std::string relative_age(std::uint64_t updated, std::uint64_t now);

// The account row's name line and second line.
struct AccountLines {
  std::string name;
  std::string detail;
  bool operator==(const AccountLines&) const = default;
};
AccountLines account_lines(const std::optional<account::Account>& account, const account::AccountStatus& status,
                           bool has_credentials);

// The avatar's letter: the name line's first character upper-cased (ASCII letters, and from
// U+00B5 on the full Unicode mapping, which may give several characters); "Q" for no name.
std::string avatar_initial(std::string_view name);

}  // namespace qelt::app
