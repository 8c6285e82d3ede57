// Unicode and text helpers shared by every module: UTF-8 checks and decoding, full Unicode
// lower-casing, character classes, trimming and ASCII case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view s);

// Decodes the code point at s[i] and advances i; returns U+FFFD for an ill-formed sequence
// (advancing one byte). i must be < s.size().
char32_t next_code_point(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// Full Unicode lower-casing (the root locale's rules: one character may become several).
std::string to_lower(std::string_view s);

// Full Unicode upper-casing (the root locale's rules).
std::string to_upper(std::string_view s);

// Unicode character classes.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_white_space(char32_t c);

// Trims Unicode white space from both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Equality with only A-Z and a-z folded.
bool ascii_iequal(std::string_view a, std::string_view b);

// Byte-order-independent containment: true when needle occurs in haystack.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The lines of a text: split at each "\n", a "\r" before it dropped; a last piece without a
// "\n" is a line; an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// The number of Unicode scalar values in a UTF-8 text (ill-formed bytes count one each).
std::size_t count_chars(std::string_view s);

// The longest prefix of s holding at most n characters, never splitting a character.
std::string_view take_chars(std::string_view s, std::size_t n);

// The longest prefix of s of at most n bytes that ends on a character boundary.
std::string_view take_bytes_at_boundary(std::string_view s, std::size_t n);

}  // namespace qelt::text
