/*
 * Manages the test process's private folder. sandbox_root makes it with mkdtemp on its first call,
 * under TMPDIR or /tmp, and every other helper places its folders below it. make_temp_dir names
 * folders from a process-wide counter. DataDirTest points the data folder and home at two fresh
 * folders before each test.
 */
#include "support/sandbox.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qelt::test {
namespace {

std::filesystem::path make_root() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, so `tmpl` has to be the writable buffer. An empty
  // TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelt-test-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  if (!made) std::abort();
  return made;
}

std::atomic<int> g_counter{0};

}  // namespace

const std::filesystem::path& sandbox_root() {
  // A function-local static is built once, on the first call, even when several threads make that
  // call.
  static const std::filesystem::path root = make_root();
  return root;
}

std::filesystem::path data_folder() {
  const char* dir = std::getenv("QELT_DATA_DIR");
  return dir ? std::filesystem::path(dir) : sandbox_root() / "qelt";
}

std::filesystem::path make_temp_dir(std::string_view hint) {
  // The atomic counter keeps names distinct, for example data-0 and data-1. remove_all then clears
  // anything already left at that path.
  auto p = sandbox_root() / (std::string(hint) + "-" + std::to_string(g_counter++));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// The final 1 overwrites any value already set.
void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f) << "cannot write " << path;
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  // This is EXPECT, not ASSERT, so a missing file gives an empty string and the test goes on.
  EXPECT_TRUE(f) << "cannot read " << path;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void DataDirTest::SetUp() {
  data_dir = make_temp_dir("data");
  home = make_temp_dir("home");
  set_env("QELT_DATA_DIR", data_dir.string());
  set_env("HOME", home.string());
  // USERPROFILE points at the same home as HOME.
  set_env("USERPROFILE", home.string());
}

}  // namespace qelt::test
