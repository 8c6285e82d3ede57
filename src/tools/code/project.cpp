/*
 * Gathers a text summary of a project folder for the start of a thread. project_context detects
 * the stack from marker files; when it finds none and the folder is not in a git work tree, it
 * falls back to a single line listing subfolders. Otherwise it adds the npm scripts and package
 * manager, branch, status and log through run_git, the instruction files' text, webhook candidates
 * and a sorted top-level listing. The candidates come from markers, dependency files and env keys.
 * Each file read or git call that fails leaves its part empty or out rather than failing the
 * whole.
 */
#include "tools/code/project.h"

#include "base/json.h"
#include "base/text.h"
#include "os/files.h"
#include "os/platform_text.h"
#include "os/process.h"
#include "tools/code/code.h"
#include "tools/code/list_dir.h"

#include <fmt/format.h>

#include <algorithm>

namespace qelt::code {
namespace {

namespace fs = std::filesystem;

// key is the file or folder name, substring or prefix tested for; label is the text shown when it
// is found.
struct Pair {
  const char* key;
  const char* label;
};

// Every marker present adds its label in table order, without deduplication, so a folder with both
// Python markers gets "Python" twice.
constexpr Pair KINDS[] = {
    {"package.json", "Node / JavaScript"},
    {"tsconfig.json", "TypeScript"},
    {"Cargo.toml", "Rust"},
    {"pyproject.toml", "Python"},
    {"requirements.txt", "Python"},
    {"go.mod", "Go"},
    {"pom.xml", "Java (Maven)"},
    {"build.gradle", "Java/Kotlin (Gradle)"},
    {"Gemfile", "Ruby"},
    {"composer.json", "PHP"},
    {"pubspec.yaml", "Dart / Flutter"},
    {"default.project.json", "Roblox (Rojo)"},
    {"next.config.js", "Next.js"},
    {"vite.config.ts", "Vite"},
};

// The first lock file found names the manager; with none, it stays npm.
constexpr Pair LOCKFILES[] = {
    {"pnpm-lock.yaml", "pnpm"}, {"yarn.lock", "yarn"}, {"bun.lockb", "bun"}, {"bun.lock", "bun"}};

// Read in this order, all sharing one size budget.
constexpr const char* INSTRUCTION_FILES[] = {"AGENTS.md", "CLAUDE.md", ".cursorrules",
                                             ".github/copilot-instructions.md"};

// Markers with the same label add it once, through add_unique.
constexpr Pair DEPLOY_MARKERS[] = {
    {"vercel.json", "Vercel: deployment events"},
    {".vercel", "Vercel: deployment events"},
    {"netlify.toml", "Netlify: deploy notifications"},
    {"fly.toml", "Fly.io app"},
    {"render.yaml", "Render: deploy events"},
    {"railway.json", "Railway: deploy events"},
    {"firebase.json", "Firebase"},
    {"supabase", "Supabase: database webhooks"},
    {"wrangler.toml", "Cloudflare Workers"},
};

// Any one of these adds SERVER_LABEL once.
constexpr const char* SERVER_MARKERS[] = {"Dockerfile", "docker-compose.yml", "compose.yaml", "Procfile"};
constexpr const char* SERVER_LABEL =
    "A server or service is deployed from here: watch its health (an uptime monitor's webhook, or a regular check)";

// Matched as plain substrings anywhere in the lower-cased dependency files, not as whole package
// names.
constexpr Pair NEEDLES[] = {
    {"stripe", "Stripe: payments, failed charges, subscriptions, disputes"},
    {"@shopify", "Shopify: orders, refunds, inventory"},
    {"shopifyapi", "Shopify: orders, refunds, inventory"},
    {"twilio", "Twilio: incoming texts and calls"},
    {"@sentry", "Sentry: new errors and regressions"},
    {"sentry-sdk", "Sentry: new errors and regressions"},
    {"@lemonsqueezy", "Lemon Squeezy: orders and subscriptions"},
    {"@paddle", "Paddle: transactions and subscriptions"},
    {"square", "Square: payments"},
    {"@clerk", "Clerk: sign-ups"},
    {"resend", "Resend: email bounces and complaints"},
    {"@sendgrid", "SendGrid: email events"},
    {"postmark", "Postmark: bounces and inbound mail"},
    {"@slack", "Slack: events"},
    {"discord.js", "Discord bot"},
    {"@supabase", "Supabase: database webhooks"},
    {"@linear", "Linear: issue events"},
};

// Matched case-sensitively against the start of each key in the env files.
constexpr Pair ENV_PREFIXES[] = {
    {"STRIPE_", "Stripe: payments, failed charges, subscriptions, disputes"},
    {"SHOPIFY_", "Shopify: orders, refunds, inventory"},
    {"TWILIO_", "Twilio: incoming texts and calls"},
    {"SENTRY_", "Sentry: new errors and regressions"},
    {"CALENDLY", "Calendly: new bookings and cancellations"},
    {"TYPEFORM", "Typeform: new form responses"},
    {"GUMROAD", "Gumroad: sales"},
    {"HUBSPOT", "HubSpot: new contacts and deals"},
    {"MAILCHIMP", "Mailchimp: subscribes and unsubscribes"},
};

constexpr std::string_view GITHUB_HOST = "github.com";

// A file and a folder count alike; only whether status reports an error decides.
bool marker_exists(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  (void)fs::status(folder / name, ec);
  return !ec;
}

// The whole file as UTF-8 text; nothing when missing or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = os::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Lines as git prints them: "\n" ends a line, a "\r" before it belongs to the break.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  // Empty input gives no lines, and a final line feed adds no empty last line: "a\n" gives just
  // "a".
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s = s.substr(nl + 1);
  }
  return out;
}

// Parts past `most` are dropped with no sign that any were left out.
std::string join(const std::vector<std::string>& parts, std::string_view sep, std::size_t most = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < most; ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void add_unique(std::vector<std::string>& list, std::string_view label) {
  if (std::find(list.begin(), list.end(), label) == list.end()) list.emplace_back(label);
}

// The fallback summary: up to 30 subfolders, hidden and skipped ones left out, links not followed.
// It is empty when the folder cannot be read or has none.
std::string folder_overview(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return "";
  const auto mark = os::platform_texts().folder_mark;
  std::vector<std::pair<std::string, std::string>> entries;  // lower-cased key, text
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    auto st = it->symlink_status(tec);
    if (tec || !fs::is_directory(st)) continue;
    std::string name = text::decode_lossy(it->path().filename().string());
    if (name.starts_with('.') || is_skipped_dir(name)) continue;
    std::string entry = fmt::format("{}{}{}", name, mark, tools::project_tag(it->path()));
    entries.emplace_back(text::to_lower(entry), std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> shown;
  // The sort comes before the cut, so these are the first 30 by name, not the first 30 read.
  for (std::size_t i = 0; i < entries.size() && i < 30; ++i) shown.push_back(entries[i].second);
  if (shown.empty()) return "";
  return fmt::format("[Folders in {}: {}]", folder.string(), join(shown, ", "));
}

std::optional<std::string> repo_name(const fs::path& folder) {
  auto remote = run_git(folder, {"remote", "get-url", "origin"});
  if (!remote) return std::nullopt;
  std::string_view url = text::trim(*remote);
  while (url.ends_with(".git")) url.remove_suffix(4);
  auto at = url.find(GITHUB_HOST);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + GITHUB_HOST.size());
  rest = rest.substr(0, rest.find(GITHUB_HOST));
  while (!rest.empty() && (rest.front() == ':' || rest.front() == '/')) rest.remove_prefix(1);
  return std::string(rest);
}

std::vector<std::string> webhook_candidates(const fs::path& folder) {
  std::vector<std::string> list;
  auto repo = repo_name(folder);

  // Workflow file names come in directory order.
  std::vector<std::string> workflows;
  std::error_code ec;
  fs::directory_iterator wf(folder / ".github" / "workflows", ec);
  if (!ec)
    while (auto name = scan_workflow_dir(wf)) workflows.push_back(std::move(*name));
  if (!workflows.empty())
    list.push_back(fmt::format("GitHub Actions ({}) on {}: workflow_run events for failed or finished runs",
                               join(workflows, ", "), repo ? *repo : "this repo"));
  if (repo) list.push_back(fmt::format("GitHub repo {}: issues, pull requests, releases, pushes", *repo));
  if (marker_exists(folder, ".gitlab-ci.yml")) list.emplace_back("GitLab CI: pipeline events");

  for (const auto& m : DEPLOY_MARKERS)
    if (marker_exists(folder, m.key)) add_unique(list, m.label);
  for (const char* m : SERVER_MARKERS)
    if (marker_exists(folder, m)) {
      add_unique(list, SERVER_LABEL);
      break;
    }

  std::string deps;
  for (const char* f : {"package.json", "requirements.txt", "pyproject.toml", "Gemfile"}) {
    // A line feed goes before every file but the first, so one file's last line cannot join the
    // next file's first.
    if (f != std::string_view("package.json")) deps += '\n';
    deps += read_text(folder / f).value_or("");
  }
  deps = text::to_lower(deps);
  for (const auto& n : NEEDLES)
    if (text::contains(deps, n.key)) add_unique(list, n.label);

  // A key is the trimmed text before the first '='; a line without '=' counts whole, and lines
  // starting with '#' are skipped.
  std::string env = read_text(folder / ".env.example").value_or("") + "\n" + read_text(folder / ".env").value_or("");
  std::vector<std::string_view> keys;
  for (auto line : lines_of(env)) {
    std::string_view key = text::trim(line.substr(0, line.find('=')));
    if (key.empty() || key.starts_with('#')) continue;
    keys.push_back(key);
  }
  for (const auto& p : ENV_PREFIXES)
    if (std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return k.starts_with(p.key); }))
      add_unique(list, p.label);
  return list;
}

std::string instructions(const fs::path& folder) {
  std::string out;
  // take_chars bounds each file by what remains; the kept size is subtracted, and a file whose
  // kept text reaches the budget ends the loop.
  std::size_t budget = 8000;
  for (const char* name : INSTRUCTION_FILES) {
    auto content = read_text(folder / name);
    if (!content) continue;
    std::string_view kept = text::take_chars(*content, budget);
    out += fmt::format("\nThe project's {} (follow it):\n{}\n", name, kept);
    if (kept.size() >= budget) break;
    budget -= kept.size();
  }
  return out;
}

// A failed git call gives empty text here, so a failed status reads as 0 changes.
std::string git_part(const fs::path& folder) {
  std::string branch = run_git(folder, {"branch", "--show-current"}).value_or("");
  std::string status = run_git(folder, {"status", "--short"}).value_or("");
  std::string log = run_git(folder, {"log", "--oneline", "-5"}).value_or("");
  auto status_lines = lines_of(status);
  std::size_t n = status_lines.size();
  std::string out = fmt::format("Git: on branch {}, {} uncommitted change{}.\n", text::trim(branch), n,
                                n == 1 ? "" : "s");
  if (n > 0) {
    // The count covers every status line, but at most 15 are shown.
    std::vector<std::string> first(status_lines.begin(), status_lines.begin() + std::min<std::size_t>(n, 15));
    out += fmt::format("  {}\n", join(first, "\n  "));
  }
  std::string_view trimmed_log = text::trim(log);
  if (!trimmed_log.empty()) {
    auto ls = lines_of(trimmed_log);
    out += fmt::format("Recent commits:\n  {}\n", join({ls.begin(), ls.end()}, "\n  "));
  }
  return out;
}

// Up to 15 scripts in the JSON object's own iteration order; a non-string value shows as empty.
// The manager line is written even when there are no scripts.
std::string scripts_part(const json::Value& pkg, std::string_view manager) {
  std::string out;
  if (pkg.is_object()) {
    auto it = pkg.find("scripts");
    if (it != pkg.end() && it->is_object()) {
      std::vector<std::string> lines;
      for (auto s = it->begin(); s != it->end() && lines.size() < 15; ++s)
        lines.push_back(fmt::format("{}: {}", s.key(), s.value().is_string() ? s.value().get<std::string>() : ""));
      out += fmt::format("npm scripts:\n  {}\n", join(lines, "\n  "));
    }
  }
  out += fmt::format("Package manager: {}.\n", manager);
  return out;
}

}  // namespace

// No git process starts unless the folder is a directory. GIT_TERMINAL_PROMPT=0 asks git not to
// prompt for credentials. A failed start, a timeout or a non-zero exit each give nothing; output
// is decoded lossily.
std::optional<std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  os::SpawnSpec spec;
  spec.argv.push_back("git");
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = folder;
  spec.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  auto run = os::run_captured(spec, limit);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return text::decode_lossy(run->out);
}

// Yields one name per call and leaves `listing` just past it, so repeated calls walk the folder.
// Folders get a trailing '/', with links followed by status. Hidden names are skipped except
// ".github/". An error while skipping ends the walk at once.
std::optional<std::string> scan_project_dir(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path path = listing->path();
    std::string name = text::decode_lossy(path.filename().string());
    std::error_code sec;
    if (fs::is_directory(fs::status(path, sec)) && !sec) name += '/';
    if (name.starts_with('.') && name != ".github/") continue;
    // The step past the returned entry happens here, because the caller resumes from this
    // iterator. A failed step resets it to the end, so the next call returns nothing.
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    return name;
  }
  return std::nullopt;
}

// The same one-name-per-call protocol as scan_project_dir, keeping only names ending ".yml" or
// ".yaml", whatever the entry's type.
std::optional<std::string> scan_workflow_dir(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = text::decode_lossy(listing->path().filename().string());
    bool keep = (name.size() >= 4 && name.ends_with(".yml")) || (name.size() >= 5 && name.ends_with(".yaml"));
    if (!keep) continue;
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    return name;
  }
  return std::nullopt;
}

std::string project_context(const fs::path& folder) {
  std::vector<std::string> kinds;
  for (const auto& k : KINDS)
    if (marker_exists(folder, k.key)) kinds.emplace_back(k.label);

  // A subfolder of a repository has no .git of its own, so git is asked instead.
  bool in_repo = marker_exists(folder, ".git");
  if (!in_repo) {
    auto out = run_git(folder, {"rev-parse", "--is-inside-work-tree"});
    in_repo = out && text::trim(*out) == "true";
  }
  // Only a folder with no known stack and outside any work tree gets the short folder list.
  if (kinds.empty() && !in_repo) return folder_overview(folder);

  std::string out = fmt::format("[Project context for {}, gathered when this thread started.]\n", folder.string());
  if (!kinds.empty()) out += fmt::format("Stack: {}.\n", join(kinds, ", "));

  // Scripts and the manager appear only when package.json is UTF-8 and parses.
  if (auto pkg_text = read_text(folder / "package.json")) {
    if (auto pkg = json::parse(*pkg_text)) {
      std::string_view manager = "npm";
      for (const auto& l : LOCKFILES)
        if (marker_exists(folder, l.key)) {
          manager = l.label;
          break;
        }
      out += scripts_part(*pkg, manager);
    }
  }
  if (in_repo) out += git_part(folder);
  out += instructions(folder);

  auto candidates = webhook_candidates(folder);
  if (!candidates.empty())
    out += fmt::format("\nThings here that can send events (webhook candidates):\n  {}\n", join(candidates, "\n  "));

  std::error_code ec;
  fs::directory_iterator top(folder, ec);
  if (!ec) {
    std::vector<std::string> names;
    while (auto name = scan_project_dir(top)) names.push_back(std::move(*name));
    if (!names.empty()) {
      std::stable_sort(names.begin(), names.end());
      out += fmt::format("\nTop level ({}): {}\n", names.size(), join(names, "  ", 60));
    }
  }
  return out;
}

}  // namespace qelt::code
