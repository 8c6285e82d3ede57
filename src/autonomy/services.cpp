#include "autonomy/services.h"

namespace qelt::autonomy {

// Not built yet: each body ends at once, so the program runs without these services.
void serve_http() {}
void notification_thread() {}

}  // namespace qelt::autonomy
