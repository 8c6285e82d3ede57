// look and act over the accessibility bus on a real display, against the fixture program's form
// (GTK 3, which puts itself on the bus): the outline, numbers across looks, the program's cache
// read as the element-by-element walk reads it, pattern actions that the program really sees, the
// front-window note, the typing guard, the followed focus, and a frozen program told from a slow
// one.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "computer/atspi/atspi_port.h"
#include "computer/uia.h"
#include "computer/windows.h"
#include "computer/gui/accessibility_bus.h"
#include "computer/gui/gui_wait.h"
#include "support/display/test_display.h"
#include "support/sandbox.h"
#include "os/process.h"

// Xlib last: its macros (Status, None) clash with names above.
#include <X11/Xlib.h>

#include "computer/x11/x_display.h"

namespace {

using namespace qelt;
using namespace std::chrono_literals;

using test::eventually;
using test::read_lines;

using test::AccessibilityBus;

// The fixture program's form in a window of its own title.
class Form {
 public:
  // Creates a fresh temporary folder for the log, then starts the fixture form under python3. It
  // waits up to the 30-second default of `eventually` for two things: a "ready" line in the log
  // and a window with exactly this title. Failures are reported with EXPECT rather than ASSERT, so
  // construction always finishes; if the program did not start, `child_` stays empty and `pid()`
  // answers 0.
  explicit Form(std::string title) : title_(std::move(title)), log_(test::make_temp_dir("form") / "log.txt") {
    auto child = os::Child::spawn({.argv = {"/usr/bin/python3", QELT_SOURCE_DIR "/tests/support/display/fixture_app.py",
                                            "--title", title_, "--log", log_.string(), "--form"},
                                   .null_output = true});
    EXPECT_TRUE(child) << child.error();
    if (child) child_ = std::move(*child);
    EXPECT_TRUE(eventually([&] { return !lines("ready").empty() && listed(); })) << title_ << " never showed";
  }
  // The program is sent SIGCONT before its tree is killed, so a form left stopped by a SIGSTOP
  // test is resumed first.
  ~Form() {
    if (child_) {
      ::kill(child_->pid(), SIGCONT);
      child_->kill_tree();
    }
  }
  // Rereads the whole log on every call, so a poll through `eventually` sees lines the program
  // appended since the last call. Matching lines come back in file order. A log that does not
  // exist yet gives an empty list, because the stream fails and `getline` never succeeds.
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : read_lines(log_))
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // True once the window list holds a window whose title equals this form's title exactly.
  bool listed() const {
    for (const auto& w : computer::list_windows())
      if (w.title == title_) return true;
    return false;
  }
  int pid() const { return child_ ? child_->pid() : 0; }
  const std::string& title() const { return title_; }

 private:
  std::string title_;
  std::filesystem::path log_;
  std::unique_ptr<os::Child> child_;
};

// The bus is a function-local static, so it starts once for the whole test program and every test
// shares it. Each test resets the last look under its lock so it begins with none. The first test
// relies on this to get the "Look at a window first" error.
class Accessible : public test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    static AccessibilityBus bus;
    ASSERT_TRUE(bus.up) << "the accessibility bus did not start";
    std::lock_guard g(uia::LAST_LOOK.lock);
    uia::LAST_LOOK.look.reset();
  }

  // Looks until the program's form is on the bus.
  std::string look_at(const Form& form) {
    // Retries the look until the outline names "Open settings", taken as the sign that the whole
    // form has reached the bus. If the wait runs out, the last outline or error is printed.
    std::string text;
    EXPECT_TRUE(eventually([&] {
      auto r = uia::look(form.title(), std::nullopt, 150);
      text = r ? r->text : r.error();
      return r && r->text.find("\"Open settings\"") != std::string::npos;
    })) << text;
    return text;
  }
  // The number the outline gives the line that holds `part`.
  static std::uint64_t number_of(const std::string& outline, std::string_view part) {
    // Parses the number in the last '[' before the first match of `part`; `stoull` stops at the
    // ']'. For example, "[12] button \"Save\"" gives 12. A missing part gives 0, which the tests
    // check against.
    const std::size_t at = outline.find(part);
    if (at == std::string::npos) return 0;
    const std::size_t open = outline.rfind('[', at);
    return std::stoull(outline.substr(open + 1));
  }
  // Folds a failure into "ERROR " plus its message, so success and failure compare as one string.
  static std::string act(std::uint64_t n, std::string_view action, std::optional<std::string_view> text = std::nullopt) {
    auto r = uia::act(uia::Number{n}, action, text);
    return r ? *r : "ERROR " + r.error();
  }
};

TEST_F(Accessible, LookListsTheFormAndKeepsItsNumbers) {
  // The look was reset in SetUp, so an act before any look must fail with this text.
  EXPECT_EQ(act(1, "read"), "ERROR Look at a window first, so there are elements to act on.");
  Form form("Form one");
  const std::string first = look_at(form);
  EXPECT_TRUE(first.starts_with("Window \"Form one\" (")) << first;
  const std::uint64_t save = number_of(first, "button \"Save\"");
  EXPECT_NE(save, 0u) << first;
  EXPECT_NE(first.find(fmt::format("[{}] button \"Save\"", save)), std::string::npos);
  EXPECT_NE(first.find("checkbox \"Remember me\" (off)"), std::string::npos) << first;
  EXPECT_NE(first.find("edit \"Name\""), std::string::npos) << first;
  EXPECT_NE(first.find("item \"Report.docx\""), std::string::npos) << first;
  // The trailing newline checks that the size detail ends the item's line.
  EXPECT_NE(first.find("item \"Report.docx\" · 2 KB\n"), std::string::npos) << first;
  EXPECT_NE(first.find("group \"Details\""), std::string::npos) << first;
  // The group's own label is part of the group line and must not appear again as a separate text
  // line.
  EXPECT_EQ(first.find("text \"Details\""), std::string::npos) << first;
  EXPECT_NE(first.find("text \"Status: ready\""), std::string::npos) << first;
  // The password is never read: neither its text nor its bullets.
  const std::uint64_t password = number_of(first, "edit \"Password\"");
  ASSERT_NE(password, 0u) << first;
  EXPECT_EQ(first.find("s3cret"), std::string::npos);
  EXPECT_EQ(first.find("•"), std::string::npos);
  EXPECT_EQ(first.find("edit \"Password\" ="), std::string::npos);

  // A second look at the unchanged form must give the same text byte for byte, numbers included,
  // and the stored look must then carry stamp 2.
  auto again = uia::look(form.title(), std::nullopt, 150);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->text, first);
  std::lock_guard g(uia::LAST_LOOK.lock);
  EXPECT_EQ(uia::LAST_LOOK.look->stamp, 2u);
}

// What a look takes from the program's cache in one call reads as the element-by-element walk
// (the path for a program that keeps no cache) reads it, after the program changed its form too.
TEST_F(Accessible, TheCacheReadsAsTheWalkEvenAfterTheProgramChangesItsForm) {
  Form form("Form seven");
  const std::string outline = look_at(form);
  const auto walked = [&] {
    // The destructor turns the cache back on even if the look throws, so the later looks in this
    // test read through the cache again.
    struct Restore {
      ~Restore() { uia::atspi::use_cache(true); }
    } restore;
    uia::atspi::use_cache(false);
    auto r = uia::look(form.title(), std::nullopt, 150);
    return r ? r->text : "ERROR " + r.error();
  };
  EXPECT_EQ(walked(), outline);

  EXPECT_TRUE(act(number_of(outline, "button \"Change the form\""), "press").starts_with("Pressed"));
  // The program logs "changed form" before the bus may show the change, so the look is retried
  // until "Added" appears.
  ASSERT_TRUE(eventually([&] { return !form.lines("changed form").empty(); }));
  std::string changed;
  ASSERT_TRUE(eventually([&] {
    auto r = uia::look(form.title(), std::nullopt, 150);
    changed = r ? r->text : r.error();
    return changed.find("\"Added\"") != std::string::npos;
  })) << changed;
  EXPECT_EQ(walked(), changed);
  EXPECT_NE(changed.find("checkbox \"Remember me always\" (on)"), std::string::npos) << changed;
  EXPECT_NE(changed.find("text \"Status: changed\""), std::string::npos) << changed;
  // The added element must come after Save and before the renamed checkbox, in the same order in
  // both reads.
  EXPECT_LT(changed.find("\"Save\""), changed.find("\"Added\"")) << changed;
  EXPECT_LT(changed.find("\"Added\""), changed.find("\"Remember me always\"")) << changed;
}

TEST_F(Accessible, PressTypeAndTheFrontWindowNote) {
  Form form("Form two");
  const std::string outline = look_at(form);
  const std::uint64_t check = number_of(outline, "checkbox \"Remember me\"");
  ASSERT_NE(check, 0u) << outline;
  EXPECT_EQ(act(check, "press"), fmt::format("Toggled [{}]. It now reads \"Remember me\" (on).", check));
  // Exactly one toggle line shows that the program saw the press once, with the new state.
  EXPECT_TRUE(eventually([&] { return form.lines("toggled") == std::vector<std::string>{"toggled Remember me on"}; }));

  const std::uint64_t name = number_of(outline, "edit \"Name\"");
  EXPECT_EQ(act(name, "type", "Ada"), fmt::format("Set the text [{}]. It now reads \"Name\" = \"Ada\".", name));
  EXPECT_TRUE(eventually([&] { return form.lines("text Name") == std::vector<std::string>{"text Name Ada"}; }));

  const std::uint64_t opener = number_of(outline, "button \"Open settings\"");
  // The front-window note can only be checked once the dialog has opened, which the program's
  // "dialog Settings" log line confirms.
  const std::string opened = act(opener, "press");
  EXPECT_TRUE(eventually([&] { return !form.lines("dialog Settings").empty(); }));
  EXPECT_TRUE(opened.starts_with(fmt::format("Pressed [{}]. It now reads \"Open settings\".", opener))) << opened;
  EXPECT_TRUE(opened.ends_with(" The front window is now \"Settings\".")) << opened;
}

TEST_F(Accessible, TypingGoesNowhereWhenTheFocusDoesNotMove) {
  Form form("Form three");
  std::string outline = look_at(form);
  const std::uint64_t name = number_of(outline, "edit \"Name\"");
  EXPECT_TRUE(act(name, "type", "kept").starts_with("Set the text")) << outline;
  EXPECT_TRUE(act(name, "focus").starts_with("Focused")) ;
  // Waits until a look marks Name as focused, so the typing attempt below starts with a known
  // focus.
  ASSERT_TRUE(eventually([&] {
    auto r = uia::look(form.title(), std::nullopt, 150);
    return r && r->text.find("edit \"Name\" = \"kept\" ← focus") != std::string::npos;
  }));
  const std::uint64_t label = number_of(outline, "text \"Status: ready\"");
  ASSERT_NE(label, 0u) << outline;
  // A static text cannot take the keyboard focus, so typing into it is refused instead of being
  // sent wherever the focus is.
  EXPECT_EQ(act(label, "type", "oops"),
            fmt::format("ERROR [{}] couldn't do that (it didn't take the keyboard focus). The window may have changed: "
                        "look again.",
                        label));
  std::this_thread::sleep_for(200ms);  // let anything typed by mistake arrive before the check
  // Name's log still holds only the one "kept" line, showing that "oops" went nowhere.
  EXPECT_EQ(form.lines("text Name"), (std::vector<std::string>{"text Name kept"}));
  EXPECT_EQ(act(name, "read"), fmt::format("Read [{}]. It now reads \"Name\" = \"kept\".", name));
}

TEST_F(Accessible, TheFollowedFocusIsKnownFromTheFirstQueryUntilTheFollowingEnds) {
  Form form("Form five");
  const std::string outline = look_at(form);
  const std::uint64_t name = number_of(outline, "edit \"Name\"");
  const std::uint64_t save = number_of(outline, "button \"Save\"");
  ASSERT_TRUE(act(name, "focus").starts_with("Focused")) << outline;
  ASSERT_TRUE(eventually([&] {
    auto r = uia::look(form.title(), std::nullopt, 150);
    return r && r->text.find("\"Name\" ← focus") != std::string::npos;
  }));
  auto port = uia::platform_access();
  port->follow_focus(true);
  EXPECT_TRUE(uia::atspi::following_focus());
  // The focus is answered right after following begins, before any focus event has arrived.
  EXPECT_EQ(uia::describe_element(port->focused()), "edit \"Name\"");
  ASSERT_TRUE(act(save, "focus").starts_with("Focused"));
  // The move to Save reaches the follower as an event, so it is polled for.
  EXPECT_TRUE(eventually([&] { return uia::describe_element(port->focused()) == "button \"Save\""; }));
  port->follow_focus(false);
  EXPECT_FALSE(uia::atspi::following_focus());
  // Unfollowed, the focus is searched for.
  EXPECT_EQ(uia::describe_element(port->focused()), "button \"Save\"");
}

TEST_F(Accessible, AFrozenProgramCostsOneTimeOut) {
  Form form("Form four");
  look_at(form);
  {
    // The look is cleared so the next look starts with no stored look.
    std::lock_guard g(uia::LAST_LOOK.lock);
    uia::LAST_LOOK.look.reset();
  }
  // SIGSTOP freezes the program so that it stops answering on the bus.
  ASSERT_EQ(::kill(form.pid(), SIGSTOP), 0);
  const std::uint64_t before = uia::atspi::timeouts();
  const auto start = std::chrono::steady_clock::now();
  auto r = uia::look(form.title(), std::nullopt, 150);
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(form.pid(), SIGCONT);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->text.starts_with("Window \"Form four\"")) << r->text;
  // The test requires one counted timeout in total and under 5 s, so a frozen program must not
  // cost a timeout for each of its elements.
  EXPECT_EQ(uia::atspi::timeouts() - before, 1u) << r->text << " in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_LT(took, 5s);
}

// A program that answers late, but within the limit, is slow, not frozen: the look reads it whole.
TEST_F(Accessible, ASlowProgramIsNotTakenForAFrozenOne) {
  Form form("Form six");
  const std::string outline = look_at(form);
  {
    std::lock_guard g(uia::LAST_LOOK.lock);
    uia::LAST_LOOK.look.reset();
  }
  ASSERT_EQ(::kill(form.pid(), SIGSTOP), 0);
  const std::uint64_t before = uia::atspi::timeouts();
  // The program resumes after 450 ms while the look is still waiting. A full outline with no
  // counted timeout then requires the look's per-call limit to outlast that pause.
  std::thread resume([&] {
    std::this_thread::sleep_for(450ms);
    ::kill(form.pid(), SIGCONT);
  });
  auto r = uia::look(form.title(), std::nullopt, 150);
  // The join comes before the ASSERTs, because a return from an ASSERT would leave a joinable
  // thread to be destroyed.
  resume.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, outline);
  EXPECT_EQ(uia::atspi::timeouts(), before);
}

}  // namespace
