#include <string>
#include <string_view>
#include <vector>

#include "setup/start.h"

// The agent program this setup installs, compiled in by carried_agent.S.
extern "C" const char qelt_carried_agent[], qelt_carried_agent_end[];

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string_view agent(qelt_carried_agent, static_cast<std::size_t>(qelt_carried_agent_end - qelt_carried_agent));
  return qelt::setup::main(args, agent);
}
