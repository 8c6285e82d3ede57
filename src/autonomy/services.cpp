#include "autonomy/services.h"

namespace qelt::autonomy {

// Not built yet: each body ends at once, so the program runs without these services.
void notification_thread() {}

}  // namespace qelt::autonomy
