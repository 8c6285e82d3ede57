// Opening a document or web address with the desktop's default program (the shell's "open").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qelt::os {

// Starts the desktop's opener for the target and does not wait for it. The target is passed
// as one argument, never through a shell. The error is a short reason (the opener could not
// be started).
std::expected<void, std::string> shell_open(std::string_view target);

}  // namespace qelt::os
