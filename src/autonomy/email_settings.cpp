#include <array>
#include <charconv>

#include <fmt/format.h>

#include "autonomy/email.h"
#include "base/installed.h"
#include "base/text.h"
#include "os/env.h"
#include "os/files.h"
#include "state/datadir.h"

namespace qelt::email {
namespace {

struct Provider {
  std::string_view domain;
  std::string_view imap_host;
  std::string_view smtp_host;
  std::uint16_t smtp_port;
};

constexpr std::array<Provider, 9> PROVIDERS{{
    {"gmail.com", "imap.gmail.com", "smtp.gmail.com", 465},
    {"googlemail.com", "imap.gmail.com", "smtp.gmail.com", 465},
    {"zoho.com", "imap.zoho.com", "smtp.zoho.com", 465},
    {"yahoo.com", "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 465},
    {"fastmail.com", "imap.fastmail.com", "smtp.fastmail.com", 465},
    {"fastmail.fm", "imap.fastmail.com", "smtp.fastmail.com", 465},
    {"icloud.com", "imap.mail.me.com", "smtp.mail.me.com", 587},
    {"me.com", "imap.mail.me.com", "smtp.mail.me.com", 587},
    {"mac.com", "imap.mail.me.com", "smtp.mail.me.com", 587},
}};

const Provider* find_provider(std::string_view domain) {
  for (const auto& p : PROVIDERS)
    if (p.domain == domain) return &p;
  return nullptr;
}

std::string_view strip_all(std::string_view s, char quote) {
  while (!s.empty() && s.front() == quote) s.remove_prefix(1);
  while (!s.empty() && s.back() == quote) s.remove_suffix(1);
  return s;
}

// The first non-empty value of a "NAME=" line of .env.
std::optional<std::string> value_from_env_file(std::string_view name) {
  auto file = os::read_file(datadir::find_data_folder() / ".env");
  if (!file || !text::is_valid_utf8(*file)) return std::nullopt;
  std::string_view rest = *file;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    line = text::trim(line);
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
    std::string_view value = text::trim(line.substr(name.size() + 1));
    value = strip_all(strip_all(value, '"'), '\'');
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// A port number: decimal 0 to 65535 with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

Installed<ClientConfig> g_config;

}  // namespace

void install_client_config(ClientConfig config) { g_config.set(std::move(config)); }

ClientConfig client_config() { return g_config.get(); }

std::optional<std::string> setting_value(std::string_view name) {
  if (auto v = os::get_env(name); v && text::is_valid_utf8(*v)) {
    std::string_view t = text::trim(*v);
    if (!t.empty()) return std::string(t);
  }
  return value_from_env_file(name);
}

std::expected<EmailSettings, std::string> load_settings() {
  EmailSettings s;
  auto address = setting_value("QELT_EMAIL");
  if (!address) return std::unexpected("Email isn't set up.");
  s.address = *address;
  auto password = setting_value("QELT_EMAIL_PASSWORD");
  if (!password) return std::unexpected("QELT_EMAIL_PASSWORD is missing.");
  std::erase(*password, ' ');
  s.password = std::move(*password);
  s.owner = setting_value("QELT_EMAIL_OWNER").value_or(s.address);

  const auto at = s.address.rfind('@');
  const std::string domain = text::to_lower(at == std::string::npos ? s.address : s.address.substr(at + 1));
  const Provider* row = find_provider(domain);

  if (auto host = setting_value("QELT_IMAP_HOST")) s.imap_host = *host;
  else if (row) s.imap_host = row->imap_host;
  else return std::unexpected(fmt::format("QELT doesn't know the mail servers for {}; set QELT_IMAP_HOST and QELT_SMTP_HOST.", domain));

  if (auto host = setting_value("QELT_SMTP_HOST")) s.smtp_host = *host;
  else if (row) s.smtp_host = row->smtp_host;
  else return std::unexpected(fmt::format("Set QELT_SMTP_HOST for {}.", domain));

  auto port_of = [](std::string_view name) -> std::optional<std::uint16_t> {
    auto v = setting_value(name);
    return v ? parse_port(*v) : std::nullopt;
  };
  s.imap_port = port_of("QELT_IMAP_PORT").value_or(993);
  s.smtp_port = port_of("QELT_SMTP_PORT").value_or(row ? row->smtp_port : 465);
  return s;
}

}  // namespace qelt::email
