// The main of every test executable: isolates the process before any test runs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

extern char** environ;

namespace {

// No test reaches the desktop it was started from: a GUI test gets a display of its own, and
// the toolkit's trace and review switches are off unless a test sets them.
void unset_desktop() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "AT_SPI_BUS_ADDRESS" ||
        name.starts_with("QELT_UI_") || name.starts_with("QELT_REVIEW"))
      names.push_back(std::move(name));
  }
  for (const std::string& name : names) qelt::test::unset_env(name);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using qelt::test::set_env;
  unset_desktop();
  const fs::path& root = qelt::test::sandbox_root();
  for (const char* sub : {"home", "data", "config", "cache", "state", "tmp", "runtime", "qelt"})
    fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  set_env("HOME", (root / "home").string());
  set_env("XDG_DATA_HOME", (root / "data").string());
  set_env("XDG_CONFIG_HOME", (root / "config").string());
  set_env("XDG_CACHE_HOME", (root / "cache").string());
  set_env("XDG_STATE_HOME", (root / "state").string());
  set_env("XDG_RUNTIME_DIR", (root / "runtime").string());
  set_env("TMPDIR", (root / "tmp").string());
  set_env("QELT_DATA_DIR", (root / "qelt").string());
  for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "ANTHROPIC_API_KEY", "QELT_ACCOUNT_URL",
                        "QELT_RELAY_URL", "QELT_EMAIL", "QELT_EMAIL_PASSWORD", "QELT_EMAIL_OWNER",
                        "QELT_IMAP_HOST", "QELT_IMAP_PORT", "QELT_SMTP_HOST", "QELT_SMTP_PORT", "http_proxy", "https_proxy",
                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    qelt::test::unset_env(v);
  set_env("QELT_NO_BROWSER", "1");

  ::testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("QELT_KEEP_TEST_FILES")) fs::remove_all(root, ec);
  return rc;
}
