// The memory page: the facts QELT remembers, newest first, and the skills the person taught it.
#include "app/app.h"

namespace qelt::app {

void memory_row(ui::Ui& ui, const Fact& fact, float text_size, bool page) {
  (void)ui;
  (void)fact;
  (void)text_size;
  (void)page;
}

}  // namespace qelt::app
