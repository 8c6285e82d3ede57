#include "tools/code/diff.h"

#include <vector>

#include <dtl/dtl.hpp>
#include <fmt/format.h>

namespace qelt::code {
namespace {

constexpr std::size_t CONTEXT = 3;

// Lines with their line feeds; a last piece without one is a line of its own.
std::vector<std::string> split_keeping_ends(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    lines.emplace_back(s.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class Op : char { Same = ' ', Del = '-', Add = '+' };

struct Step {
  Op op;
  std::size_t a;  // index into the old lines (for Same and Del)
  std::size_t b;  // index into the new lines (for Same and Add)
};

// The edit script from a library line diff, with each run of changes written as its removed
// lines first and then its added lines, as unified diffs show them.
std::vector<Step> edit_script(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  dtl::Diff<std::string, std::vector<std::string>> d(a, b);
  d.compose();
  std::vector<Step> steps;
  std::vector<Step> dels, adds;
  std::size_t ai = 0, bi = 0;
  auto flush = [&] {
    // The library may list a run's additions before its removals: once reordered, the removals
    // stand where the run began on the new side and the additions after every removed line.
    for (Step& d : dels) d.b = bi - adds.size();
    for (Step& x : adds) x.a = ai;
    steps.insert(steps.end(), dels.begin(), dels.end());
    steps.insert(steps.end(), adds.begin(), adds.end());
    dels.clear();
    adds.clear();
  };
  for (const auto& [elem, info] : d.getSes().getSequence()) {
    (void)elem;
    switch (info.type) {
      case dtl::SES_COMMON:
        flush();
        steps.push_back({Op::Same, ai++, bi++});
        break;
      case dtl::SES_DELETE:
        dels.push_back({Op::Del, ai++, bi});
        break;
      case dtl::SES_ADD:
        adds.push_back({Op::Add, ai, bi++});
        break;
    }
  }
  flush();
  return steps;
}

std::string range(std::size_t first_index, std::size_t count) {
  // first_index is 0-based; an empty range names the line before it.
  if (count == 0) return fmt::format("{},0", first_index);
  if (count == 1) return fmt::format("{}", first_index + 1);
  return fmt::format("{},{}", first_index + 1, count);
}

// Only a line feed ends a line: a last line ending in a bare carriage return gets the note too, or
// the diff line after it would be joined to it.
bool ended(const std::string& line) { return !line.empty() && line.back() == '\n'; }

void write_hunk(std::string& out, const std::vector<Step>& steps, std::size_t from, std::size_t to,
                const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t a_count = 0, b_count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (steps[i].op != Op::Add) ++a_count;
    if (steps[i].op != Op::Del) ++b_count;
  }
  out += fmt::format("@@ -{} +{} @@\n", range(steps[from].a, a_count), range(steps[from].b, b_count));
  for (std::size_t i = from; i < to; ++i) {
    const Step& s = steps[i];
    const std::string& line = s.op == Op::Add ? b[s.b] : a[s.a];
    out += static_cast<char>(s.op);
    out += line;
    if (!ended(line)) out += "\n\\ No newline at end of file\n";
  }
}

}  // namespace

LineCounts line_counts(std::string_view old_text, std::string_view new_text) {
  LineCounts counts;
  for (const Step& s : edit_script(split_keeping_ends(old_text), split_keeping_ends(new_text))) {
    if (s.op == Op::Add) ++counts.added;
    else if (s.op == Op::Del) ++counts.removed;
  }
  return counts;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label) {
  std::vector<std::string> a = split_keeping_ends(old_text);
  std::vector<std::string> b = split_keeping_ends(new_text);
  std::vector<Step> steps = edit_script(a, b);

  std::vector<std::size_t> changes;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i].op != Op::Same) changes.push_back(i);
  if (changes.empty()) return {};

  std::string out = fmt::format("--- {}\n+++ {}\n", label, label);
  std::size_t k = 0;
  while (k < changes.size()) {
    std::size_t from = changes[k] >= CONTEXT ? changes[k] - CONTEXT : 0;
    std::size_t last = changes[k];
    // Changes separated by at most 2 × CONTEXT unchanged lines share the hunk.
    while (k + 1 < changes.size() && changes[k + 1] - last - 1 <= 2 * CONTEXT) last = changes[++k];
    std::size_t to = std::min(steps.size(), last + 1 + CONTEXT);
    write_hunk(out, steps, from, to, a, b);
    ++k;
  }
  return out;
}

}  // namespace qelt::code

namespace qelt::tools {

std::pair<std::uint32_t, std::uint32_t> count_diff_lines(std::string_view diff) {
  std::uint32_t added = 0, removed = 0;
  std::size_t start = 0;
  while (start <= diff.size()) {
    std::size_t nl = diff.find('\n', start);
    std::string_view line = diff.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.starts_with('-') && !line.starts_with("---")) ++removed;
    if (line.starts_with('+') && !line.starts_with("+++")) ++added;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {added, removed};
}

}  // namespace qelt::tools
