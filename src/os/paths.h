// The rules for paths that the model names: where a path argument points, and when two path
// texts name the same file. Kept in one place so every tool and the change index agree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "os/platform_text.h"

namespace qelt::os {

// Where a path argument points. The text is trimmed of white space; an empty text gives the
// working folder (joined with an empty path); a text beginning with "~" gives the profile
// folder (else the platform's root folder) joined with the rest after the "~" and any slashes
// or backslashes that follow it; an absolute path comes back unchanged; anything else is
// joined below the working folder. Nothing is checked on disk and nothing is normalised.
std::filesystem::path resolve_user_path(const std::filesystem::path& workdir, std::string_view text,
                                        const PlatformTexts& texts = platform_texts());

// True when two path texts name the same entry once normalised as text: "\" and "/" separate
// alike, repeated separators and "." components make no difference, ".." takes away the
// component before it (at the root it stays there), a drive letter matches in either case, and
// everything else must match exactly, letter case included. Links are not looked at.
bool same_path(std::string_view a, std::string_view b);

// A path as it is shown to the person or the model: its text, ill-formed bytes replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace qelt::os
