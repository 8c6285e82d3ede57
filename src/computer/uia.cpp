#include "computer/uia.h"

namespace qelt::uia {

LastLookSlot LAST_LOOK;

std::string error_text(const Failure& failure) { return failure.message; }

namespace {
std::shared_ptr<AccessPort> g_port;
}

void install_access_port(std::shared_ptr<AccessPort> port) { g_port = std::move(port); }
std::shared_ptr<AccessPort> access_port() { return g_port; }

std::expected<Automation, std::string> automation() { return std::unexpected(std::string("not built yet")); }
std::span<const std::string_view> role_words() { return {}; }
std::string_view role_word(std::int64_t) { return "element"; }
bool is_actionable_role(std::string_view) { return false; }
std::string clean_name(std::string_view text, std::size_t) { return std::string(text); }
std::string clean_text(std::string_view text, std::size_t) { return std::string(text); }
std::optional<std::string> element_value(const ElementPtr&) { return std::nullopt; }
std::string describe_element(const ElementPtr&) { return "element"; }

std::expected<LookAnswer, std::string> look(std::optional<std::string_view>, std::optional<std::string_view>,
                                            std::uint64_t) {
  return std::unexpected(std::string("not built yet"));
}
std::expected<Outline, std::string> outline_window(const Automation&, const computer::WindowInfo&, std::uint32_t,
                                                   const std::optional<std::string>&, std::size_t, Bounds,
                                                   std::vector<LookEntry>&) {
  return Outline{};
}
void outline(OutlineContext&, const Tree&, std::uint32_t, std::size_t, std::string_view) {}
ElementLine element_line(const Facts&) { return {}; }
std::span<const std::uint32_t> children(const Tree&, std::uint32_t) { return {}; }
bool read_element(const ElementLine&, std::vector<std::string>&, const Tree&, std::uint32_t) { return true; }
std::expected<std::string, std::string> act(const ElementRef&, std::string_view, std::optional<std::string_view>) {
  return std::unexpected(std::string("not built yet"));
}
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> element_center(const ElementPtr&, std::uint64_t) {
  return std::unexpected(std::string("not built yet"));
}
std::string com_error(std::uint64_t, const Failure&) { return {}; }

}  // namespace qelt::uia
