/*
 * Tests project_context, which describes a folder as text. For a project it gives the stack from
 * marker files, npm scripts, the package manager, instruction files, webhook candidates, git state
 * and a top-level listing. Any other folder gets a short list of its subfolders, and a folder with
 * nothing to report gets an empty string. Further tests cover run_git's failure and time limit and
 * the two directory scanners. Each test builds its folders in a fresh temporary directory, and the
 * sh helper runs git setup commands there.
 */
#include "tools/code/project.h"

#include "os/process.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qelt::code::project_context;
using qelt::test::make_temp_dir;
using qelt::test::write_text;

// Runs the script through the shell in dir with a 60 s limit. The ASSERT only leaves this helper
// on failure, so the calling test carries on after it.
void sh(const fs::path& dir, const std::string& script) {
  auto r = qelt::os::run_captured({.argv = qelt::os::shell_argv(script), .cwd = dir}, std::chrono::seconds(60));
  ASSERT_TRUE(r && r->exit_code == 0) << script << (r ? r->err : r.error());
}

void git_init(const fs::path& dir) {
  // Names the branch main and sets a local identity so commits work without any global git
  // configuration.
  sh(dir, "git init -q -b main . && git config user.email t@example.invalid && git config user.name T");
}

TEST(ProjectContext, PackageJsonOutsideARepository) {
  auto dir = make_temp_dir();
  write_text(dir / "package.json", "{}");
  std::string p = dir.string();
  EXPECT_EQ(project_context(dir), "[Project context for " + p +
                                      ", gathered when this thread started.]\n"
                                      "Stack: Node / JavaScript.\n"
                                      "Package manager: npm.\n"
                                      "\nTop level (1): package.json\n");
}

TEST(ProjectContext, ScriptsLockfileKindsAndInstructions) {
  auto dir = make_temp_dir();
  // The script "odd" has the non-string value 3 and shows as "odd: " with nothing after it.
  write_text(dir / "package.json", R"({"name":"x","scripts":{"dev":"vite","build":"vite build","odd":3},"dependencies":{"stripe":"1"}})");
  // yarn.lock turns the package manager into yarn; with no lockfile, the first test shows npm.
  write_text(dir / "yarn.lock", "");
  write_text(dir / "pyproject.toml", "");
  // pyproject.toml and requirements.txt each add Python, so the Stack line lists it twice.
  write_text(dir / "requirements.txt", "sentry-sdk\n");
  write_text(dir / "AGENTS.md", std::string(3000, 'a'));
  // AGENTS.md is kept whole at 3000 characters, while CLAUDE.md is cut from 6000 to 5000.
  write_text(dir / "CLAUDE.md", std::string(6000, 'c'));
  write_text(dir / ".cursorrules", "never read");
  // The commented line and the lower-case name add nothing. STRIPE_KEY and TYPEFORM_TOKEN show up
  // as Stripe and Typeform, and Stripe is listed once though the dependencies name it too.
  write_text(dir / ".env", "# STRIPE_COMMENTED=1\nstripe_lower=1\nSTRIPE_KEY=x\nTYPEFORM_TOKEN=y\n");
  write_text(dir / "Dockerfile", "");
  write_text(dir / "compose.yaml", "");
  write_text(dir / "vercel.json", "");
  // Of the 13 top-level entries, .vercel, .env and .cursorrules are not listed, but .github/ is,
  // which leaves 10.
  fs::create_directories(dir / ".vercel");
  fs::create_directories(dir / ".github" / "workflows");
  write_text(dir / ".github" / "workflows" / "ci.yml", "");
  std::string p = dir.string();
  std::string expected = "[Project context for " + p +
                         ", gathered when this thread started.]\n"
                         "Stack: Node / JavaScript, Python, Python.\n"
                         "npm scripts:\n  dev: vite\n  build: vite build\n  odd: \n"
                         "Package manager: yarn.\n"
                         "\nThe project's AGENTS.md (follow it):\n" +
                         std::string(3000, 'a') + "\n" + "\nThe project's CLAUDE.md (follow it):\n" +
                         std::string(5000, 'c') + "\n" +
                         "\nThings here that can send events (webhook candidates):\n"
                         "  GitHub Actions (ci.yml) on this repo: workflow_run events for failed or finished runs\n"
                         "  Vercel: deployment events\n"
                         "  A server or service is deployed from here: watch its health (an uptime monitor's webhook, "
                         "or a regular check)\n"
                         "  Stripe: payments, failed charges, subscriptions, disputes\n"
                         "  Sentry: new errors and regressions\n"
                         "  Typeform: new form responses\n"
                         "\nTop level (10): .github/  AGENTS.md  CLAUDE.md  Dockerfile  compose.yaml  package.json  "
                         "pyproject.toml  requirements.txt  vercel.json  yarn.lock\n";
  EXPECT_EQ(project_context(dir), expected);
}

TEST(ProjectContext, FolderOverviewOutsideProjects) {
  auto dir = make_temp_dir();
  write_text(dir / "web" / "package.json", "{}");
  fs::create_directories(dir / "docs");
  fs::create_directories(dir / "node_modules");
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "Zeta");
  write_text(dir / "file.txt", "");
  const std::string mark = "/";
  // Hidden folders, node_modules and plain files are left out. web/ is marked as a project by its
  // package.json, and Zeta/ sorts after web/, so the order ignores case.
  EXPECT_EQ(project_context(dir), "[Folders in " + dir.string() + ": docs/, web/ [project], Zeta/]");
  auto empty = make_temp_dir();
  write_text(empty / "notes.txt", "");
  // A folder holding only a plain file gives an empty string, and so does a missing folder.
  EXPECT_EQ(project_context(empty), "");
  EXPECT_EQ(project_context(empty / "missing"), "");
}

TEST(ProjectContext, GitRepositoryPartsAndRemotes) {
  auto dir = make_temp_dir();
  git_init(dir);
  write_text(dir / "Cargo.toml", "[package]\n");
  sh(dir, "git add Cargo.toml && git commit -q -m 'first commit'");
  write_text(dir / "new.rs", "");
  // The SSH remote form is read as owner/app; the HTTPS form is checked below.
  sh(dir, "git remote add origin git@github.com:owner/app.git");
  std::string ctx = project_context(dir);
  EXPECT_NE(ctx.find("Stack: Rust.\nGit: on branch main, 1 uncommitted change.\n  ?? new.rs\nRecent commits:\n  "),
            std::string::npos)
      << ctx;
  EXPECT_NE(ctx.find(" first commit\n"), std::string::npos);
  EXPECT_NE(ctx.find("  GitHub repo owner/app: issues, pull requests, releases, pushes\n"), std::string::npos) << ctx;

  write_text(dir / "other.rs", "");
  sh(dir, "git remote set-url origin https://github.com/owner/app.git");
  ctx = project_context(dir);
  EXPECT_NE(ctx.find("2 uncommitted changes.\n  ?? new.rs\n  ?? other.rs\n"), std::string::npos) << ctx;
  EXPECT_NE(ctx.find("GitHub repo owner/app:"), std::string::npos);

  // A folder inside the repository with no marker of its own is still a project.
  fs::create_directories(dir / "sub");
  write_text(dir / "sub" / "x.txt", "");
  // The subfolder has git state but no marker files, so there is no Stack line.
  ctx = project_context(dir / "sub");
  EXPECT_TRUE(ctx.starts_with("[Project context for " + (dir / "sub").string() +
                              ", gathered when this thread started.]\nGit: on branch main, "))
      << ctx;
  EXPECT_EQ(ctx.find("Stack:"), std::string::npos);
}

TEST(ProjectContext, TopLevelIsCappedAtSixtyInByteOrder) {
  auto dir = make_temp_dir();
  write_text(dir / "go.mod", "");
  // 10 names starting "Up" and 59 starting "lo", plus go.mod, make 70. Byte order puts the
  // upper-case names ahead of go.mod.
  for (int i = 0; i < 69; ++i) write_text(dir / (std::string(i < 10 ? "Up" : "lo") + std::to_string(100 + i)), "");
  std::string ctx = project_context(dir);
  auto at = ctx.find("\nTop level (70): Up100  Up101");
  ASSERT_NE(at, std::string::npos) << ctx;
  std::string line = ctx.substr(at + 1);
  // "Top level (70): " holds 3 spaces, and 60 names joined by two spaces add 2 × 59 more. So
  // exactly 60 names are shown, with no further text containing spaces.
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2 * 59 + 3);
}

TEST(RunGit, FailsQuietlyAndHasATimeLimit) {
  auto dir = make_temp_dir();
  // Outside a repository, or in a missing folder, the result is empty rather than an error text.
  EXPECT_FALSE(qelt::code::run_git(dir, {"rev-parse", "--is-inside-work-tree"}));
  EXPECT_FALSE(qelt::code::run_git(dir / "missing", {"--version"}));
  auto v = qelt::code::run_git(dir, {"--version"});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->starts_with("git version"));
  // An alias that hangs is ended at the limit.
  auto start = std::chrono::steady_clock::now();
  // The alias would sleep 30 s, so returning in under 5 s shows the 500 ms limit ended it.
  EXPECT_FALSE(qelt::code::run_git(dir, {"-c", "alias.hang=!sleep 30", "hang"}, std::chrono::milliseconds(500)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // git runs with GIT_TERMINAL_PROMPT set to 0, so it can't stop to ask for credentials.
  auto prompt = qelt::code::run_git(dir, {"-c", "alias.env=!printf %s \"$GIT_TERMINAL_PROMPT\"", "env"});
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, "0");
}

TEST(ScanDirs, ProjectAndWorkflowListings) {
  auto dir = make_temp_dir();
  fs::create_directories(dir / "src");
  fs::create_directories(dir / ".git");
  fs::create_directories(dir / ".github");
  write_text(dir / "README.md", "");
  write_text(dir / ".env", "");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<std::string> names;
  while (auto n = qelt::code::scan_project_dir(it)) names.push_back(*n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".github/", "README.md", "src/"}));

  auto wf = make_temp_dir();
  for (const char* f : {"ci.yml", "deploy.yaml", "notes.txt", ".yml", "X.YML"}) write_text(wf / f, "");
  fs::create_directories(wf / "old.yml");
  fs::directory_iterator wit(wf, ec);
  names.clear();
  while (auto n = qelt::code::scan_workflow_dir(wit)) names.push_back(*n);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".yml", "ci.yml", "deploy.yaml", "old.yml"}));
}

}  // namespace
