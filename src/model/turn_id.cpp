/*
 * Reads and replaces the process-wide turn identifier, each under the cell's own mutex.
 */
#include "model/turn_id.h"

namespace qelt::agent {

TurnIdCell TURN_ID;

std::string read_turn_id() {
  std::lock_guard guard(TURN_ID.lock);
  return TURN_ID.id;
}

void set_turn_id(std::string id) {
  std::lock_guard guard(TURN_ID.lock);
  TURN_ID.id = std::move(id);
}

}  // namespace qelt::agent
