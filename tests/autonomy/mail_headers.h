// Reading the header block of a CRLF message in tests, without the MIME library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::test {

// The header lines in order, folded lines joined to their header with one blank.
inline std::vector<std::string> header_lines(const std::string& eml) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = eml.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = eml.substr(pos, end - pos);
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) out.back() += " " + line.substr(1);
    else out.push_back(std::move(line));
    pos = end + 2;
  }
  return out;
}

// A header line's name.
inline std::string header_name(const std::string& line) { return line.substr(0, line.find(':')); }

// The value of the first header of that name (exact spelling), or nothing.
inline std::optional<std::string> header(const std::string& eml, std::string_view name) {
  for (const std::string& line : header_lines(eml))
    if (header_name(line) == name) return line.substr(name.size() + 2);
  return std::nullopt;
}

}  // namespace qelt::test
