// publish_skill sends a learned skill to the account service; draft_social_post files a post
// draft in marketing_drafts.json for the person's approval and never posts anything.
#include <fmt/format.h>

#include "model/account.h"
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "os/files.h"
#include "state/clock.h"
#include "state/datadir.h"
#include "state/memory.h"
#include "tools/dispatch/arms.h"
#include "tools/dispatch/tools.h"

namespace qelt::tools {
namespace {

// Where published skills are listed, when the service's answer names no address.
constexpr std::string_view SKILLS_PAGE = "https://qelt.app/s/explore";

}  // namespace

namespace arms {

// Looks up the saved skill and the linked account, then posts the skill with the account's token
// and reports the address from the answer.
ToolResult publish_skill(const Call& call) {
  auto name = arg_string(call.input, "name");
  if (!name) return name.error();
  auto skill = memory::find_skill(*name);
  if (!skill) return ToolResult::error_static("No skill by that name. Save it first.");
  auto account = account::load_account();
  // With no linked account there is no token, so nothing is sent.
  if (!account) return ToolResult::error_static("Link your QELT account first to publish skills.");

  // The token goes only to the service the account was signed in at.
  std::string base = account->base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Only the skill's name, when and steps are sent; its use count stays local.
  json::Value body = json::Value::object();
  body["name"] = skill->name;
  body["when"] = skill->when;
  body["steps"] = skill->steps;
  http::Request req;
  req.method = "POST";
  // Trailing slashes were stripped from `base`, so a base ending in "/" still yields a single
  // slash before "api".
  req.url = fmt::format("{}/api/skills/publish", base);
  req.headers = {{"Authorization", fmt::format("Bearer {}", account->token)}, {"Content-Type", "application/json"}};
  // If the body cannot be serialised, an empty JSON object is sent instead.
  req.body = json::write_compact(body).value_or("{}");
  auto resp = http::perform(req);
  if (!resp) return ToolResult::error(fmt::format("Publish failed: {}", resp.error().text));
  // Any status of 400 or more is a failure, and the reply names the address and the code.
  if (resp->status >= 400)
    return ToolResult::error(fmt::format("Publish failed: {}: status code {}", req.url, resp->status));
  auto answer = json::parse(resp->body);
  if (!answer) return ToolResult::error(fmt::format("Bad response: {}", answer.error()));
  std::string url(SKILLS_PAGE);
  // A reply that parses but is not an object, or lacks a string "url", falls back to the skills
  // page. A reply that does not parse at all was already an error.
  if (answer->is_object())
    if (auto it = answer->find("url"); it != answer->end() && it->is_string()) url = it->get<std::string>();
  return ToolResult::ok(url, fmt::format("Published skill \"{}\" to {}\nAnyone who claims it earns +25 bonus "
                                         "messages for both of you.",
                                         skill->name, url));
}

// Appends a pending draft to the drafts file and shows it for approval. Nothing is posted or
// opened.
ToolResult draft_social_post(const Call& call) {
  auto platform = arg_string(call.input, "platform");
  if (!platform) return platform.error();
  auto target = arg_string(call.input, "target");
  if (!target) return target.error();
  auto body = arg_string(call.input, "body");
  if (!body) return body.error();
  std::string title(opt_string(call.input, "title").value_or(""));
  std::string url(opt_string(call.input, "url").value_or(""));

  const auto path = datadir::find_data_folder() / "marketing_drafts.json";
  json::Value drafts = json::Value::array();
  // A file that cannot be read, such as a missing one, starts a fresh list. A readable file that
  // is not a JSON array is moved aside before a fresh list replaces it.
  if (auto text = os::read_file(path)) {
    auto parsed = json::parse(*text);
    if (parsed && parsed->is_array()) {
      drafts = std::move(*parsed);
    } else if (auto aside = os::move_aside(path, clock::read_now_ms()); !aside) {
      // Never write over drafts the program could not read.
      return ToolResult::error(
          fmt::format("Couldn't file the draft: marketing_drafts.json can't be read and couldn't be kept aside: {}",
                      aside.error()));
    }
  }
  // Ids count from the list length: with two drafts filed, the new one is "draft-3".
  std::string id = fmt::format("draft-{}", drafts.size() + 1);
  json::Value draft = json::Value::object();
  draft["id"] = id;
  draft["platform"] = *platform;
  draft["target"] = *target;
  draft["title"] = title;
  draft["body"] = *body;
  draft["url"] = url;
  draft["status"] = "pending_approval";
  drafts.push_back(std::move(draft));

  (void)os::create_dirs(path.parent_path());
  auto out = json::write_pretty(drafts);
  if (!out) return ToolResult::error(fmt::format("Couldn't file the draft: {}", out.error()));
  // Mode 0600 limits the file to its owner.
  if (auto w = os::write_file(path, *out, 0600); !w)
    return ToolResult::error(fmt::format("Couldn't file the draft in marketing_drafts.json: {}", w.error()));

  // An empty title or URL leaves its line out of the approval text.
  std::string title_line = title.empty() ? "" : fmt::format("Title: {}\n", title);
  std::string url_line = url.empty() ? "" : fmt::format("URL: {}\n", url);
  return ToolResult::ok(fmt::format("{} ({})", *platform, *target),
                        fmt::format("[APPROVAL REQUIRED — {}]\nPlatform: {}\nTarget: {}\n{}{}\n{}\n\nWait for the "
                                    "person's explicit approval before opening or posting.",
                                    id, *platform, *target, title_line, url_line, *body));
}

}  // namespace arms
}  // namespace qelt::tools
