// Test isolation: every test process runs with HOME, the XDG folders, TMPDIR and the data
// folder pointing into a private temporary folder, so no test touches the person's files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qelt::test {

// The process's private root folder (made before any test runs, removed at exit).
const std::filesystem::path& sandbox_root();

// The data folder the current test case runs with (QELT_DATA_DIR; every case gets its own).
std::filesystem::path data_folder();

// A fresh, empty folder below the sandbox root.
std::filesystem::path make_temp_dir(std::string_view hint = "t");

// Sets or unsets an environment variable for the rest of the test process.
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// Writes or reads a whole file (test helpers; they fail the test on error).
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

// Gives each test a fresh data folder (QELT_DATA_DIR) and profile. (Every case already starts
// in fresh folders, in its own process under ctest or after any other case in one process.)
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::filesystem::path data_dir;
  std::filesystem::path home;
};

}  // namespace qelt::test
