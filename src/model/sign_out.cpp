// Starting the sign-in and signing out.
#include "model/sign_in.h"

namespace qelt::account {

void start_sign_in(agent::WindowHandle window) { (void)window; }

void sign_out() {}

}  // namespace qelt::account
