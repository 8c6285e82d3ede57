// Signing this computer out of the account.
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/http.h"
#include "model/account.h"
#include "model/sign_in.h"
#include "state/datadir.h"

namespace qelt::account {

void sign_out() {
  if (auto acc = load_account()) {
    http::Request req;
    req.method = "POST";
    req.url = acc->base + "/api/desktop/signout";
    req.headers = {{"Authorization", fmt::format("Bearer {}", acc->token)}};
    req.connect_timeout = std::chrono::seconds(10);
    req.total_timeout = std::chrono::seconds(10);
    (void)http::perform(req);  // the answer changes nothing: this computer signs out anyway
  }
  std::error_code ec;
  std::filesystem::remove(datadir::find_data_folder() / "account.json", ec);
  forget_account();
  set_link_state(LinkIdle{});
}

}  // namespace qelt::account
