// The crash report: `crashes/crash-<unix ms>.txt` in the data folder, written by the
// process-wide fault handler just before the program ends.
#pragma once

#include <string>

#include "os/fault.h"

namespace qelt::store {

inline constexpr const char* PRODUCT_LABEL = "QELT Desktop";
#ifndef QELT_VERSION
#error "QELT_VERSION is set by the build (CMakeLists.txt)"
#endif
inline constexpr const char* PRODUCT_VERSION = QELT_VERSION;

// The report's text: the product line, "panicked at file:line:column" (and ":\n" with the
// message when there is one), an empty line, the stack, a final line break.
std::string format_crash_report(const fault::Report& report);

// The fault handler: writes the report, ignoring every failure. Installed by the program's main.
void write_crash_report(const fault::Report& report);

}  // namespace qelt::store
