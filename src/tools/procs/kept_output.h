// Keeping a command's output bounded while it streams in: only what cap_output can show of it
// (its first and last bytes and its size) is held, so a command that prints without end costs
// a fixed amount of memory and the capped text is the same as for the whole output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qelt::tools {

// A text known only at its two ends: `head` is its first bytes, `tail` its last bytes, `size`
// its full length in bytes. Head and tail overlap (or cover it whole) when the text is short.
struct KeptText {
  std::string head;
  std::string tail;
  std::uint64_t size = 0;
};

// Lossy-decodes a stream of bytes piece by piece (as text::decode_lossy does the whole) and
// keeps both ends of the decoded text, and of that text with its trailing white space trimmed.
class KeptOutput {
 public:
  // Adds raw bytes; an incomplete character at the end waits for the next piece.
  void append(std::string_view bytes);
  // Decodes what was held back; call once the stream has ended.
  void finish();

  const KeptText& text() const { return text_; }        // the decoded text
  const KeptText& trimmed() const { return trimmed_; }  // the same without trailing white space
  // Whether the decoded text holds anything but white space.
  bool has_non_space() const { return trimmed_.size > 0; }

 private:
  void add_decoded(std::string_view text);

  std::string pending_;  // bytes of an incomplete character at the end
  KeptText text_;
  KeptText trimmed_;
};

// cap_output of the concatenation of `parts`, each known only at its ends.
std::string cap_output_of(std::span<const KeptText> parts);

}  // namespace qelt::tools
