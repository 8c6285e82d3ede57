// The identifier of the current turn: the thread's id, "-", and the Unix ms when the turn
// started. One process-wide text behind its own mutex; the turn start writes it, nothing
// clears it, and the Messages client copies it into the `x-qelt-turn` header in account mode.
// It sits beside the client, below the agent that writes it.
#pragma once

#include <mutex>
#include <string>

namespace qelt::agent {

struct TurnIdCell {
  std::mutex lock;
  std::string id;  // empty until the first turn starts
};

extern TurnIdCell TURN_ID;

// A copy of the current turn identifier, taken under its lock.
std::string read_turn_id();

// Replaces the current turn identifier under its lock.
void set_turn_id(std::string id);

}  // namespace qelt::agent
