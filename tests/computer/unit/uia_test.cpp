// The look and act tools on a fake accessibility tree and a fake desktop: the cleaners and role
// words, the outline, the numbering across looks, act's resolution, actions and texts.
#include "computer/uia.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "computer/atspi/atspi_port.h"
#include "computer/fake_access.h"
#include "computer/fake_ports.h"
#include "tools/dispatch/tools.h"

namespace {

using namespace qelt;
using test::facts;
using uia::Action;
using uia::Bounds;
using uia::Failure;

constexpr std::uint64_t FORM = 1;
constexpr std::uint64_t OTHER = 2;

computer::DesktopWindow window(std::uint64_t handle, std::string title, std::string app, bool minimized = false) {
  computer::DesktopWindow w;
  w.info = {.title = std::move(title), .app = std::move(app), .handle = handle, .x = 0, .y = 0, .width = 800,
            .height = 600, .minimized = minimized};
  return w;
}

class Uia : public test::FakeDesktopTest {
 protected:
  void SetUp() override {
    FakeDesktopTest::SetUp();
    access = std::make_shared<test::FakeAccess>(desk);
    uia::install_access_port(access);
    std::lock_guard g(uia::LAST_LOOK.lock);
    uia::LAST_LOOK.look.reset();
    desk.windows = {window(FORM, "Form", "form.py"), window(OTHER, "Other", "other")};
  }
  void TearDown() override {
    uia::install_access_port(nullptr);
    {
      std::lock_guard g(uia::LAST_LOOK.lock);
      uia::LAST_LOOK.look.reset();
    }
    FakeDesktopTest::TearDown();
  }

  // Six buttons in a row, so a look walks once.
  void six_buttons(std::uint64_t w = FORM) {
    for (int i = 0; i < 6; ++i) access->add(w, 0, facts("button", fmt::format("B{}", i), {10 + 80 * i, 10, 80 + 80 * i, 30}));
  }

  std::string look_text(std::optional<std::string_view> find = std::nullopt, std::uint64_t max = 150,
                        std::optional<std::string_view> win = std::nullopt) {
    auto r = uia::look(win, find, max);
    return r ? r->text : "ERROR " + r.error();
  }
  std::string act(uia::ElementRef e, std::string_view action, std::optional<std::string_view> text = std::nullopt) {
    auto r = uia::act(e, action, text);
    return r ? *r : "ERROR " + r.error();
  }
  std::uint32_t stamp() {
    std::lock_guard g(uia::LAST_LOOK.lock);
    return uia::LAST_LOOK.look ? uia::LAST_LOOK.look->stamp : 0;
  }
  ToolResult tool(std::string_view name, std::string_view input) {
    std::atomic<bool> stop{false};
    return tools::run_tool(name, json::Value::parse(input), "/", stop, std::nullopt);
  }
  std::size_t sleeps(int ms) { return std::ranges::count(desk.log, fmt::format("sleep {}", ms)); }

  std::shared_ptr<test::FakeAccess> access;
};

TEST(UiaBasics, Cleaners) {
  const std::string long_name(200, 'a');
  struct Case {
    std::string in;
    std::size_t n;
    std::string name, text;
  } cases[] = {
      {"\u200fSave\u200e\n  as\t file ", 80, "Save as file", "Save as file"},
      {"\u202bright\u202c", 80, "right", "\u202bright\u202c"},
      {long_name, 80, std::string(80, 'a') + "…", std::string(80, 'a') + "…"},
      {"exactly", 7, "exactly", "exactly"},
      {"exactly!", 7, "exactly…", "exactly…"},
      {"a b", 1, "a…", "a…"},
      {"   ", 5, "", ""},
      {"ÿéü ñ", 4, "ÿéü …", "ÿéü …"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uia::clean_name(c.in, c.n), c.name) << c.in;
    EXPECT_EQ(uia::clean_text(c.in, c.n), c.text) << c.in;
  }
  EXPECT_EQ(text::count_chars(uia::clean_name(long_name, 80)), 81u);
}

TEST(UiaBasics, RoleWordsAndActionableRoles) {
  ASSERT_EQ(uia::role_words().size(), 41u);
  EXPECT_EQ(uia::role_word(50000), "button");
  EXPECT_EQ(uia::role_word(50018), "tabs");
  EXPECT_EQ(uia::role_word(50019), "tab");
  EXPECT_EQ(uia::role_word(50029), "row");
  EXPECT_EQ(uia::role_word(50040), "appbar");
  EXPECT_EQ(uia::role_word(50041), "element");
  EXPECT_EQ(uia::role_word(49999), "element");
  for (auto [word, actionable] : std::initializer_list<std::pair<const char*, bool>>{
           {"button", true}, {"Button", false}, {"text", false}, {"element", false}, {"splitbutton", true},
           {"headeritem", true}, {"document", true}, {"pane", false}, {"", false}})
    EXPECT_EQ(uia::is_actionable_role(word), actionable) << word;
}

TEST(UiaBasics, AccessibilityRolesToRoleWords) {
  struct Case {
    AtspiRole role;
    bool editable;
    std::string_view word;
  } cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, false, "button"},     {ATSPI_ROLE_TOGGLE_BUTTON, false, "button"},
      {ATSPI_ROLE_CHECK_BOX, false, "checkbox"},     {ATSPI_ROLE_RADIO_BUTTON, false, "radio"},
      {ATSPI_ROLE_COMBO_BOX, false, "combobox"},     {ATSPI_ROLE_ENTRY, false, "edit"},
      {ATSPI_ROLE_PASSWORD_TEXT, true, "edit"},      {ATSPI_ROLE_TEXT, true, "edit"},
      {ATSPI_ROLE_TEXT, false, "text"},              {ATSPI_ROLE_LABEL, false, "text"},
      {ATSPI_ROLE_LIST_ITEM, false, "item"},         {ATSPI_ROLE_TABLE_ROW, false, "row"},
      {ATSPI_ROLE_PAGE_TAB, false, "tab"},           {ATSPI_ROLE_PAGE_TAB_LIST, false, "tabs"},
      {ATSPI_ROLE_PANEL, false, "pane"},             {ATSPI_ROLE_FILLER, false, "pane"},
      {ATSPI_ROLE_FRAME, false, "window"},           {ATSPI_ROLE_DIALOG, false, "window"},
      {ATSPI_ROLE_MENU_ITEM, false, "menuitem"},     {ATSPI_ROLE_CHECK_MENU_ITEM, false, "menuitem"},
      {ATSPI_ROLE_SCROLL_BAR, false, "scrollbar"},   {ATSPI_ROLE_SEPARATOR, false, "separator"},
      {ATSPI_ROLE_TOOL_TIP, false, "tooltip"},       {ATSPI_ROLE_LINK, false, "link"},
      {ATSPI_ROLE_TREE_ITEM, false, "treeitem"},     {ATSPI_ROLE_DOCUMENT_WEB, false, "document"},
      {ATSPI_ROLE_UNKNOWN, false, "element"},        {ATSPI_ROLE_INVALID, false, "element"},
      {ATSPI_ROLE_DRAWING_AREA, false, "element"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uia::atspi::role_word(c.role, c.editable), c.word) << c.role;
    // Every word the table gives is one of the 41.
    EXPECT_TRUE(c.word == "element" || std::ranges::find(uia::role_words(), c.word) != uia::role_words().end());
  }
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    const std::string_view word = uia::atspi::role_word(role, role % 2 == 0);
    EXPECT_TRUE(word == "element" || std::ranges::find(uia::role_words(), word) != uia::role_words().end()) << role;
  }
}

TEST_F(Uia, DescribeAndValue) {
  uia::Facts search = facts("edit", "");
  search.id = "searchBox";
  search.has_value = true;
  search.value = "";
  uia::Facts bare = facts("element", " ");
  uia::Facts password = facts("edit", "Password");
  password.password = true;
  password.has_value = true;
  password.value = "hunter2";
  uia::Facts button = facts("button", "  Save\n now ");
  const auto s = access->add(FORM, 0, search);
  const auto b = access->add(FORM, 0, bare);
  const auto p = access->add(FORM, 0, password);
  const auto k = access->add(FORM, 0, button);
  const auto e = [&](std::size_t i) { return uia::ElementPtr(access->node(FORM, i).element); };
  EXPECT_EQ(uia::describe_element(e(s)), "edit (id searchBox)");
  EXPECT_EQ(uia::describe_element(e(b)), "element");
  EXPECT_EQ(uia::describe_element(e(k)), "button \"Save now\"");
  EXPECT_EQ(uia::element_value(e(p)), std::nullopt);
  EXPECT_EQ(uia::element_value(e(s)), std::optional<std::string>(""));
  EXPECT_EQ(uia::element_value(e(k)), std::nullopt);
}

TEST_F(Uia, OutlineLinesStatesCellsAndIndentation) {
  auto group = access->add(FORM, 0, facts("group", "Files", {0, 0, 400, 400}));
  uia::Facts item = facts("item", "Report.docx", {10, 40, 300, 60});
  item.selected = true;
  auto row = access->add(FORM, group, item);
  access->add(FORM, row, facts("text", "Report.docx", {10, 40, 100, 60}));
  access->add(FORM, row, facts("text", "2 KB", {200, 40, 300, 60}));
  access->add(FORM, group, facts("text", "Files", {10, 70, 100, 90}));  // repeats its parent's name
  uia::Facts check = facts("checkbox", "Remember me", {10, 100, 200, 120});
  check.toggle = 0;
  check.enabled = false;
  access->add(FORM, group, check);
  uia::Facts entry = facts("edit", "Name", {10, 130, 200, 150});
  entry.has_value = true;
  entry.value = "Ada";
  entry.focused = true;
  access->add(FORM, group, entry);
  access->add(FORM, 0, facts("pane", "", {0, 0, 800, 600}));                    // unnamed pane: not shown
  access->add(FORM, 0, facts("button", "Hidden", {0, 0, 0, 0}));                // no size
  access->add(FORM, 0, facts("button", "Away", {900, 700, 950, 720}));          // outside the window
  auto bar = access->add(FORM, 0, facts("scrollbar", "Bar", {0, 0, 10, 10}));   // skipped with its subtree
  access->add(FORM, bar, facts("button", "Inside bar", {0, 0, 10, 10}));
  uia::Facts off = facts("button", "Offscreen");
  off.offscreen = true;
  access->add(FORM, 0, off);

  EXPECT_EQ(look_text(),
            "Window \"Form\" (form.py):\n"
            "[1] group \"Files\"\n"
            "  [2] item \"Report.docx\" (selected) · 2 KB\n"
            "  [3] checkbox \"Remember me\" (disabled, off)\n"
            "  [4] edit \"Name\" = \"Ada\" ← focus\n"
            "Use act with these numbers (or an element's exact name). Numbers stay with their element while you work "
            "in this window.");
  // Fewer than 6 lines: one more walk after 700 ms.
  EXPECT_EQ(access->walks, 2);
  EXPECT_EQ(sleeps(700), 1u);

  // With find: unindented, every element of that role, no second walk.
  access->walks = 0;
  EXPECT_EQ(look_text("checkbox"),
            "Window \"Form\" (form.py), only what matches \"checkbox\":\n"
            "[3] checkbox \"Remember me\" (disabled, off)\n"
            "Use act with these numbers (or an element's exact name). Numbers stay with their element while you work "
            "in this window.");
  EXPECT_EQ(access->walks, 1);
  EXPECT_EQ(sleeps(700), 1u);
  EXPECT_NE(look_text("ADA").find(":\n[4] edit \"Name\" = \"Ada\" ← focus\nUse act"), std::string::npos);
}

TEST_F(Uia, FindAButtonRoleListsEveryButtonUnindented) {
  auto pane = access->add(FORM, 0, facts("group", "Box", {0, 0, 800, 600}));
  access->add(FORM, pane, facts("button", "OK", {10, 10, 50, 30}));
  access->add(FORM, pane, facts("button", "Cancel", {60, 10, 120, 30}));
  access->add(FORM, pane, facts("text", "Press a button", {10, 40, 200, 60}));
  const std::string out = look_text("button");
  EXPECT_NE(out.find(":\n[1] button \"OK\"\n[2] button \"Cancel\"\n[3] text \"Press a button\"\n"), std::string::npos)
      << out;
}

TEST_F(Uia, EmptyTreeAndMoreNotShown) {
  auto r = uia::look(std::nullopt, std::nullopt, 150);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shown, 0u);
  EXPECT_EQ(r->text,
            "Window \"Form\" (form.py):\nNothing readable. This app draws its own interface (a game, a canvas, some "
            "custom toolkits) or exposes nothing to assistive technology: use screenshot and click instead.");

  for (int i = 0; i < 14; ++i) access->add(FORM, 0, facts("button", fmt::format("B{}", i), {10, 10 + 20 * i, 50, 25 + 20 * i}));
  r = uia::look(std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shown, 10u);
  EXPECT_NE(r->text.find("\n[10] button \"B9\"\n… 4 more not shown. Narrow it with find.\nUse act"), std::string::npos)
      << r->text;
}

TEST_F(Uia, MaxThroughTheTool) {
  for (int i = 0; i < 700; ++i)
    access->add(FORM, 0, facts("button", fmt::format("B{}", i), {i % 100 * 8, i / 100 * 8, i % 100 * 8 + 6, i / 100 * 8 + 6}));
  struct Case {
    const char* input;
    std::string summary;
  } cases[] = {{R"({"max":0})", "10 elements"},   {R"({"max":5})", "10 elements"},   {R"({"max":1000})", "600 elements"},
               {R"({"max":-1})", "150 elements"}, {R"({"max":2.5})", "150 elements"}, {R"({"max":"9"})", "150 elements"},
               {R"({})", "150 elements"}};
  for (const Case& c : cases) {
    ToolResult r = tool("look", c.input);
    EXPECT_FALSE(r.is_error) << c.input;
    EXPECT_EQ(r.summary, c.summary) << c.input;
  }
}

TEST_F(Uia, NumbersStayAcrossLooks) {
  six_buttons();
  const std::string first = look_text();
  EXPECT_EQ(stamp(), 1u);
  EXPECT_EQ(look_text(), first);
  EXPECT_EQ(stamp(), 2u);

  // A new element at the top gets the next number; a move into another 8-pixel cell too.
  access->add(FORM, 0, facts("button", "New", {10, 40, 50, 60}));
  std::swap(access->trees[FORM][0].kids.front(), access->trees[FORM][0].kids.back());
  access->node(FORM, 2).facts.rect.left += 3;  // B1: 90 → 93, same cell
  access->node(FORM, 3).facts.rect.left += 8;  // B2: 170 → 178, next cell
  const std::string third = look_text();
  EXPECT_NE(third.find("[7] button \"New\"\n[2] button \"B1\"\n[8] button \"B2\""), std::string::npos) << third;
  EXPECT_EQ(stamp(), 3u);
  // The old number still points at the old entry.
  {
    std::lock_guard g(uia::LAST_LOOK.lock);
    EXPECT_EQ(uia::LAST_LOOK.look->entries[2].seen, 2u);
    EXPECT_EQ(uia::LAST_LOOK.look->entries[7].seen, 3u);
  }

  // Another window numbers from 1 again, and so does a look back.
  six_buttons(OTHER);
  EXPECT_NE(look_text(std::nullopt, 150, "other").find("\n[1] button \"B0\""), std::string::npos);
  EXPECT_EQ(stamp(), 1u);
  EXPECT_NE(look_text(std::nullopt, 150, "form").find("\n[1] button \"New\""), std::string::npos);
}

TEST_F(Uia, FourThousandEntriesStartAfresh) {
  six_buttons();
  look_text();
  {
    std::lock_guard g(uia::LAST_LOOK.lock);
    auto& entries = uia::LAST_LOOK.look->entries;
    for (int i = 0; entries.size() < 3999; ++i) entries.push_back({.key = fmt::format("k{}", i), .role = "button"});
  }
  look_text();
  EXPECT_EQ(stamp(), 2u);
  {
    std::lock_guard g(uia::LAST_LOOK.lock);
    EXPECT_EQ(uia::LAST_LOOK.look->entries.size(), 3999u);
    uia::LAST_LOOK.look->entries.push_back({.key = "one more"});
  }
  const std::string out = look_text();
  EXPECT_EQ(stamp(), 1u);
  EXPECT_NE(out.find("\n[1] button \"B0\""), std::string::npos);
}

TEST_F(Uia, LookFailures) {
  desk.windows = {window(3, "Notes", "mousepad", true)};
  EXPECT_EQ(look_text(), "ERROR There's no window open to look at.");
  EXPECT_EQ(look_text(std::nullopt, 150, " x "), "ERROR No open window matches \" x \". list_windows shows what's open.");
  EXPECT_EQ(look_text(std::nullopt, 150, "NOTES"), "ERROR \"Notes\" is minimized. focus_window it first.");
  desk.windows = {window(FORM, "Form", "form.py")};
  access->unavailable = Failure{"no bus", 0x1F};
  EXPECT_EQ(look_text(), "ERROR The accessibility bus isn't available: no bus (0x0000001F)");
  access->unavailable.reset();
  six_buttons();
  look_text();
  access->tree_failure = Failure{"The name is not activatable", 2};
  EXPECT_EQ(look_text(), "ERROR Couldn't read \"Form\": The name is not activatable (0x00000002)");
  // The failed look keeps the entries and raises the stamp.
  EXPECT_EQ(stamp(), 2u);
  access->tree_failure.reset();
  look_text();
  EXPECT_EQ(stamp(), 3u);
}

TEST_F(Uia, ActResolvesByNumberAndName) {
  EXPECT_EQ(act(uia::Number{1}, "read"), "ERROR Look at a window first, so there are elements to act on.");
  access->add(FORM, 0, facts("button", "Save as", {10, 10, 50, 30}));
  access->add(FORM, 0, facts("button", "Save", {60, 10, 100, 30}));
  access->add(FORM, 0, facts("text", "OK", {10, 40, 50, 60}));
  access->add(FORM, 0, facts("button", "OK", {60, 40, 100, 60}));
  access->add(FORM, 0, facts("button", "OK", {110, 40, 150, 60}));
  access->add(FORM, 0, facts("text", "Done", {10, 70, 50, 90}));
  look_text();
  EXPECT_EQ(act(uia::Name{"save"}, "read"), "Read [2]. It now reads \"Save\".");
  EXPECT_EQ(act(uia::Name{" SAVE "}, "read"), "Read [2]. It now reads \"Save\".");
  EXPECT_EQ(act(uia::Name{"ave a"}, "read"), "Read [1]. It now reads \"Save as\".");
  // Of the OKs: the actionable role first, then the lower number.
  EXPECT_EQ(act(uia::Name{"ok"}, "read"), "Read [4]. It now reads \"OK\".");
  // A later look that lists only the last OK makes it win.
  access->trees[FORM][0].kids = {5};
  look_text(std::string_view("OK"));
  EXPECT_EQ(act(uia::Name{"ok"}, "read"), "Read [5]. It now reads \"OK\".");
  EXPECT_EQ(act(uia::Name{"Nope"}, "read"),
            "ERROR Nothing called \"Nope\" in the looks at this window. Look again (or with find).");
  EXPECT_EQ(act(uia::Number{0}, "read"), "ERROR There's no [0] for this window. Look again.");
  EXPECT_EQ(act(uia::Number{7}, "fly"), "ERROR There's no [7] for this window. Look again.");
  EXPECT_EQ(act(uia::Number{6}, "fly"),
            "ERROR I don't know the action \"fly\". Use press, click, double_click, right_click, type, toggle, select, "
            "expand, collapse, focus, scroll_into_view or read.");
  EXPECT_TRUE(act(uia::Number{6}, "Press").starts_with("ERROR I don't know the action \"Press\"."));
  // "read" has no pause.
  EXPECT_EQ(sleeps(350), 0u);
}

TEST_F(Uia, ActElementArgumentThroughTheTool) {
  six_buttons();
  for (int i = 0; i < 6; ++i) access->add(FORM, 0, facts("button", "", {10 + 60 * i, 300, 50 + 60 * i, 320}));
  access->add(FORM, 0, facts("button", " 12 x", {700, 300, 750, 320}));
  look_text();
  struct Case {
    const char* input;
    std::string text;
  } cases[] = {
      {R"({"element":"[12]","action":"read"})", "Read [12]. It now reads \"\"."},
      {R"({"element":" 12 ","action":"read"})", "Read [12]. It now reads \"\"."},
      {R"({"element":"+3","action":"read"})", "Read [3]. It now reads \"B2\"."},
      {R"({"element":3,"action":"read"})", "Read [3]. It now reads \"B2\"."},
      {R"({"element":-3,"action":"read"})", "There's no [0] for this window. Look again."},
      {R"({"element":2.5,"action":"read"})", "There's no [0] for this window. Look again."},
      {R"({"element":" 12 x","action":"read"})", "Read [13]. It now reads \"12 x\"."},
      {R"({"element":true,"action":"read"})", "Missing `element`: its number from look, or its exact name."},
      {R"({"element":3})", "Missing or invalid `action` (a string is required)."},
  };
  for (const Case& c : cases) EXPECT_EQ(tool("act", c.input).first_text(), c.text) << c.input;
  ToolResult ok = tool("act", R"({"element":3,"action":"press"})");
  EXPECT_EQ(ok.summary, "Clicked (it has no press action, so with the mouse)");
}

TEST_F(Uia, PressChoosesThePatternInOrder) {
  uia::Facts invoke = facts("button", "Go", {10, 10, 50, 30});
  invoke.invoke = true;
  uia::Facts check = facts("checkbox", "Agree", {60, 10, 100, 30});
  check.toggle = 0;
  uia::Facts combo = facts("combobox", "Size", {110, 10, 150, 30});
  combo.expand = 1;
  uia::Facts tab = facts("tab", "Two", {160, 10, 200, 30});
  tab.selected = false;
  uia::Facts plain = facts("image", "Logo", {210, 10, 251, 31});
  uia::Facts flat = facts("button", "Flat", {260, 10, 300, 30});
  for (const auto& f : {invoke, check, combo, tab, plain, flat}) access->add(FORM, 0, f);
  look_text();
  access->node(FORM, 6).facts.rect = {};
  desk.log.clear();
  EXPECT_EQ(act(uia::Number{1}, "invoke"), "Pressed [1]. It now reads \"Go\".");
  EXPECT_EQ(act(uia::Number{2}, "press"), "Toggled [2]. It now reads \"Agree\" (on).");
  EXPECT_EQ(act(uia::Number{3}, "press"), "Collapsed [3]. It now reads \"Size\" (collapsed).");
  EXPECT_EQ(act(uia::Number{3}, "press"), "Expanded [3]. It now reads \"Size\" (expanded).");
  EXPECT_EQ(act(uia::Number{4}, "press"), "Selected [4]. It now reads \"Two\".");
  EXPECT_EQ(act(uia::Number{5}, "press"), "Clicked (it has no press action, so with the mouse) [5]. It now reads \"Logo\".");
  EXPECT_EQ(act(uia::Number{5}, "double_click"), "Double-clicked with the mouse [5]. It now reads \"Logo\".");
  EXPECT_EQ(act(uia::Number{6}, "click"),
            "ERROR [6] has no size on screen right now (scrolled away or hidden). Try scroll_into_view, or look again.");
  EXPECT_EQ(sleeps(350), 7u);
  // The click brought the window forward, then clicked the centre (230, 20).
  EXPECT_NE(std::ranges::find(desk.moves, std::pair<std::int32_t, std::int32_t>{230, 20}), desk.moves.end());
  EXPECT_NE(std::ranges::find(desk.log, "activate 1"), desk.log.end());
}

TEST_F(Uia, ActFailuresInOrder) {
  uia::Facts plain = facts("button", "Plain");
  access->add(FORM, 0, plain);
  uia::Facts check = facts("checkbox", "Agree", {60, 10, 100, 30});
  check.toggle = 0;
  check.scroll_item = true;
  access->add(FORM, 0, check);
  look_text();
  access->unavailable = Failure{"gone", 3};
  EXPECT_EQ(act(uia::Number{1}, "read"), "ERROR The accessibility bus isn't available: gone (0x00000003)");
  access->unavailable.reset();
  EXPECT_EQ(act(uia::Number{1}, "type"), "ERROR Say what to type in `text`.");
  EXPECT_EQ(act(uia::Number{1}, "toggle"), "ERROR [1] can't be toggled.");
  EXPECT_EQ(act(uia::Number{1}, "select"), "ERROR [1] can't be selected; try press.");
  EXPECT_EQ(act(uia::Number{1}, "expand"), "ERROR [1] doesn't expand; try press.");
  EXPECT_EQ(act(uia::Number{1}, "collapse"), "ERROR [1] doesn't expand; try press.");
  EXPECT_EQ(act(uia::Number{1}, "scroll_into_view"), "ERROR [1] can't be scrolled to.");
  access->refuse[Action::Toggle] = Failure{"The object is gone ", 5};
  EXPECT_EQ(act(uia::Number{2}, "toggle"),
            "ERROR [2] couldn't do that (The object is gone). The window may have changed: look again.");
  access->refuse_bounds = Failure{"no extents", 6};
  EXPECT_EQ(act(uia::Number{1}, "right_click"),
            "ERROR [1] couldn't do that (no extents). The window may have changed: look again.");
  EXPECT_EQ(act(uia::Number{2}, "scroll_into_view"), "Scrolled it into view [2]. It now reads \"Agree\" (off).");
  EXPECT_EQ(act(uia::Number{2}, "focus"), "Focused [2]. It now reads \"Agree\" (off).");
}

TEST_F(Uia, TypeSetsTheValueOrTypesOnlyIntoTheFocus) {
  uia::Facts entry = facts("edit", "Name", {10, 10, 200, 30});
  entry.has_value = true;
  entry.value = "";
  uia::Facts keys = facts("document", "Notes", {10, 40, 200, 90});
  uia::Facts label = facts("text", "Caption", {10, 100, 200, 120});
  const auto e = access->add(FORM, 0, entry);
  access->add(FORM, 0, keys);
  const auto l = access->add(FORM, 0, label);
  access->node(FORM, l).takes_focus = false;
  look_text();
  desk.log.clear();
  EXPECT_EQ(act(uia::Number{1}, "set_value", "Ada"), "Set the text [1]. It now reads \"Name\" = \"Ada\".");
  EXPECT_EQ(act(uia::Number{1}, "type", ""), "Set the text [1]. It now reads \"Name\".");
  access->node(FORM, e).facts.read_only = true;
  access->node(FORM, e).facts.value = "kept";

  desk.batches.clear();
  EXPECT_EQ(act(uia::Number{2}, "type", "hi"), "Focused it and typed [2]. It now reads \"Notes\".");
  EXPECT_FALSE(desk.batches.empty());

  // The label can't take the focus: nothing is pressed or typed, and the field keeps its text.
  desk.batches.clear();
  access->node(FORM, e).facts.focused = true;
  EXPECT_EQ(act(uia::Number{3}, "type", "oops"),
            "ERROR [3] couldn't do that (it didn't take the keyboard focus). The window may have changed: look again.");
  EXPECT_TRUE(desk.batches.empty());
  EXPECT_EQ(access->node(FORM, e).facts.value, std::optional<std::string>("kept"));
}

TEST_F(Uia, FrontWindowNote) {
  six_buttons();
  uia::Facts open = facts("button", "Open", {10, 300, 50, 320});
  open.invoke = true;
  access->add(FORM, 0, open);
  look_text();
  desk.windows.insert(desk.windows.begin(), window(9, "Settings", "form.py"));
  EXPECT_EQ(act(uia::Number{7}, "press"), "Pressed [7]. It now reads \"Open\". The front window is now \"Settings\".");
  desk.windows.front().info.title = "Form";
  EXPECT_EQ(act(uia::Number{7}, "press"), "Pressed [7]. It now reads \"Open\".");
}

}  // namespace
