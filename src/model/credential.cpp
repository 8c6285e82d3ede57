/*
 * Finds the credential for a model request. A saved account's token wins, sent after
 * ACCOUNT_PREFIX. Otherwise the API key comes from the ANTHROPIC_API_KEY variable, then from .env
 * files. The files are read from the data folder first, then from the program folder up through
 * each parent, stopping at the first file with a non-empty key.
 */
#include "model/credential.h"

#include <string_view>

#include "base/text.h"
#include "model/account.h"
#include "model/claude.h"
#include "os/env.h"
#include "os/files.h"
#include "os/folders.h"
#include "state/datadir.h"

namespace qelt::claude {
namespace {

// The key from one .env text: the first non-empty value of an "ANTHROPIC_API_KEY=" line.
std::optional<std::string> key_in_env_file(std::string_view text) {
  constexpr std::string_view PREFIX = "ANTHROPIC_API_KEY=";
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // When there is no newline the remainder becomes empty, so a last line without one is still
    // read and the loop then ends.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    line = text::trim(line);
    if (!line.starts_with(PREFIX)) continue;
    // Double quotes are stripped before single ones, so "'k'" becomes k. A value made only of
    // quotes ends up empty and the search goes on to later lines.
    std::string_view value = text::trim(line.substr(PREFIX.size()));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
    while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> key_in_file(const std::filesystem::path& path) {
  auto text = os::read_file(path);
  // An unreadable file, or one that is not valid UTF-8, counts as having no key, so the search
  // moves on to the next folder.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return key_in_env_file(*text);
}

}  // namespace

std::optional<std::string> find_api_key_in(const std::filesystem::path& data_folder,
                                           const std::optional<std::filesystem::path>& program_folder) {
  // A variable that is set but blank after trimming, or is not valid UTF-8, falls through to the
  // .env files.
  if (auto env = os::get_env("ANTHROPIC_API_KEY"); env && text::is_valid_utf8(*env)) {
    std::string_view trimmed = text::trim(*env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto key = key_in_file(data_folder / ".env")) return key;
  if (!program_folder || program_folder->empty()) return std::nullopt;
  std::filesystem::path dir = *program_folder;
  for (;;) {
    if (auto key = key_in_file(dir / ".env")) return key;
    std::filesystem::path parent = dir.parent_path();
    // A root is its own parent, so the walk ends after the root's .env. A relative path ends at
    // its first component, whose parent is empty.
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
  return std::nullopt;
}

std::optional<std::string> find_api_key() {
  return find_api_key_in(datadir::find_data_folder(), os::program_folder());
}

std::optional<std::string> choose_credential() {
  if (auto acc = account::load_account()) return std::string(ACCOUNT_PREFIX) + acc->token;
  return find_api_key();
}

}  // namespace qelt::claude
