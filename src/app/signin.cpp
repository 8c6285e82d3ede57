// The sign-in screen: links this computer to the person's account.
#include "app/app.h"

namespace qelt::app {

void App::signin_view(agent::WindowHandle window, ui::Ui& ui) {
  (void)window;
  (void)ui;
}

}  // namespace qelt::app
