#include "computer/atspi/atspi_port.h"

namespace qelt::uia {

std::shared_ptr<AccessPort> platform_access() { return nullptr; }

namespace atspi {

std::expected<void, std::string> bus_available() { return std::unexpected(std::string("not built yet")); }
std::string_view role_word(int, bool) { return "element"; }
std::uint64_t timeouts() { return 0; }

}  // namespace atspi
}  // namespace qelt::uia
