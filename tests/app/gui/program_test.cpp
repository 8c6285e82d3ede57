// The real program on the test display: where its window opens, one copy per person, review
// copies, the start failure without a display, and a fixture drawn on screen against the review
// harness's picture of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "autonomy/autonomy.h"
#include "base/control.h"
#include "base/http.h"
#include "base/json.h"
#include "model/account.h"
#include "os/instance_lock.h"
#include "os/process.h"
#include "state/clock.h"
#include "support/display/test_display.h"
#include "support/fake_service.h"
#include "support/sandbox.h"
#include "toolkit/gfx/cairo/png.h"
#include "app/gui/program_run.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace qelt::app {
namespace {

using namespace program;

using ProgramWindow = test::DisplayTest;

TEST_F(ProgramWindow, ReviewCopiesOpenOffScreenAtTheirSizeAndNeverTakeTheFocus) {
  auto env = display_env(*display);
  env.push_back({"QELT_REVIEW", ""});
  env.push_back({"QELT_REVIEW_SIZE", "1000x700"});
  Screen screen;
  ASSERT_TRUE(screen.d);
  // The root may still name the window of an earlier case whose identifier a copy's window gets
  // again: cleared first, so that only a window activated from now on shows there.
  XDeleteProperty(screen.d, DefaultRootWindow(screen.d), XInternAtom(screen.d, "_NET_ACTIVE_WINDOW", False));
  XSync(screen.d, False);
  auto first = start(env);
  auto second = start(env);
  ASSERT_TRUE(first && second);
  std::vector<Window> a, b;
  ASSERT_TRUE(eventually([&] {
    a = screen.windows_of(first->child->pid());
    b = screen.windows_of(second->child->pid());
    return a.size() == 1 && b.size() == 1;
  })) << "each review copy opens its own window";
  for (Window w : {a[0], b[0]}) {
    auto [x, y, width, height] = screen.geometry(w);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 700);
    EXPECT_GE(x, DisplayWidth(screen.d, DefaultScreen(screen.d)) + 200);
    EXPECT_EQ(y, 0);
    EXPECT_NE(screen.cardinal(DefaultRootWindow(screen.d), "_NET_ACTIVE_WINDOW"), static_cast<long>(w));
    Window focus;
    int revert;
    XGetInputFocus(screen.d, &focus, &revert);
    EXPECT_NE(focus, w);
  }
  EXPECT_FALSE(first->child->poll_exit());
  EXPECT_FALSE(second->child->poll_exit());
}

TEST_F(ProgramWindow, NormalStartCentresOneWindowAndASecondStartLeaves) {
  const auto env = display_env(*display);
  Screen screen;
  ASSERT_TRUE(screen.d);
  auto first = start(env);
  ASSERT_TRUE(first);
  std::vector<Window> mine;
  ASSERT_TRUE(eventually([&] { return (mine = screen.windows_of(first->child->pid())).size() == 1; }));
  std::vector<long> area = screen.cardinals(DefaultRootWindow(screen.d), "_NET_WORKAREA");
  ASSERT_GE(area.size(), 4u);
  const int want_x = static_cast<int>(area[0] + (area[2] - 1320) / 2);
  const int want_y = static_cast<int>(area[1] + (area[3] - 860) / 2);
  EXPECT_TRUE(eventually([&] { return screen.geometry(mine[0]) == std::array<int, 4>{want_x, want_y, 1320, 860}; }))
      << "at " << ::testing::PrintToString(screen.geometry(mine[0]));
  EXPECT_EQ(screen.wm_class(mine[0]), "qelt");  // not run from the install folder
  auto icon = screen.cardinals(mine[0], "_NET_WM_ICON", 2);
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 256);
  EXPECT_EQ(icon[1], 256);

  auto second = start(env);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code(), 0);
  EXPECT_TRUE(screen.windows_of(second->child->pid()).empty());
  EXPECT_EQ(screen.windows_of(first->child->pid()).size(), 1u);

  // Closing the window saves the settings and hides it; the program lives on.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = mine[0];
  ev.xclient.message_type = XInternAtom(screen.d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(screen.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(screen.d, mine[0], False, NoEventMask, &ev);
  XFlush(screen.d);
  EXPECT_TRUE(eventually([&] { return screen.windows_of(first->child->pid()).empty(); }));
  EXPECT_TRUE(std::filesystem::exists(test::data_folder() / "settings.json"));
  EXPECT_FALSE(first->child->poll_exit());
}

TEST(ProgramStart, WithoutADisplayItSaysSoAndExitsWithZero) {
  ASSERT_FALSE(std::getenv("DISPLAY"));
  auto run = start({});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code(), 0);
  EXPECT_TRUE(run->err->finish().starts_with("QELT couldn't start: "));
}

// A fixture drawn on screen (review view without the off-screen switch) and read back from the
// X server equals the harness's picture of it once both have settled.
TEST_F(ProgramWindow, FixtureOnScreenEqualsItsReviewPicture) {
  const auto data = test::make_temp_dir("data");
  const auto out = test::make_temp_dir("review");
  auto harness = os::run_captured({{QELT_REVIEW_HARNESS, "--data", data.string(), out.string(), "bare"},
                                   test::sandbox_root(),
                                   {{"QELT_REVIEW_SIZE", "1000x700"}}},
                                  120s);
  ASSERT_TRUE(harness) << harness.error();
  ASSERT_EQ(harness->exit_code, 0) << harness->err;
  auto picture = ui::gfx::read_png(out / "bare.png");
  ASSERT_TRUE(picture) << picture.error();
  ASSERT_EQ(picture->width, 1000u);
  ASSERT_EQ(picture->height, 700u);

  // The harness sealed its account's token with a key of its own profile, gone with it; sealed
  // again with this test's key, the program reads the same account (the rail's account row).
  test::set_env("QELT_DATA_DIR", data.string());
  account::reset_cache_for_tests();
  auto stored = json::parse(test::read_text(data / "account.json"));
  ASSERT_TRUE(stored && stored->is_object());
  ASSERT_TRUE(account::save_account(
      {stored->value("base", ""), stored->value("name", ""), stored->value("email", ""), "review-token"}));

  auto env = display_env(*display);
  env.push_back({"QELT_DATA_DIR", data.string()});
  env.push_back({"QELT_REVIEW_VIEW", "bare"});
  env.push_back({"QELT_REVIEW_SIZE", "1000x700"});
  Screen screen;
  auto run = start(env);
  ASSERT_TRUE(run);
  std::vector<Window> mine;
  ASSERT_TRUE(eventually([&] { return (mine = screen.windows_of(run->child->pid())).size() == 1; }));
  std::size_t differing = 0;
  std::array<int, 4> box{};  // left, top, right, bottom of the differing pixels
  const bool same = eventually([&] {
    XImage* img = XGetImage(screen.d, mine[0], 0, 0, 1000, 700, AllPlanes, ZPixmap);
    if (!img) return false;
    differing = 0;
    box = {1000, 700, -1, -1};
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 1000; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        const std::uint8_t* want = &picture->pixels[(static_cast<std::size_t>(y) * 1000 + x) * 4];  // B, G, R, A
        if ((px & 0xff) != want[0] || ((px >> 8) & 0xff) != want[1] || ((px >> 16) & 0xff) != want[2]) {
          ++differing;
          box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
      }
    XDestroyImage(img);
    return differing == 0;
  });
  EXPECT_TRUE(same) << differing << " pixels differ, within x " << box[0] << ".." << box[2] << ", y " << box[1]
                    << ".." << box[3];
}

// A fresh data folder signed in at the fake service, holding the given autonomy state.
std::filesystem::path signed_in_data(const test::FakeService& svc, const autonomy::Store& store) {
  const std::filesystem::path data = test::make_temp_dir("data");
  test::set_env("QELT_DATA_DIR", data.string());
  test::unset_env("ANTHROPIC_API_KEY");
  account::reset_cache_for_tests();
  EXPECT_TRUE(account::save_account({svc.base_url(), "P", "p@x", "tok"}));
  test::write_text(data / "autonomy.json", autonomy::write_store(store));
  return data;
}

TEST_F(ProgramWindow, ADueWakeupStartsATurnOnItsOwn) {
  test::FakeService svc;
  autonomy::Store store;
  store.schedules = {{"w1", "check", "check the build", clock::read_now_ms() - 1000, std::nullopt, std::nullopt}};
  const std::filesystem::path data = signed_in_data(svc, store);

  auto env = display_env(*display);
  env.emplace_back("QELT_DATA_DIR", data.string());
  auto run = start(env);
  ASSERT_TRUE(run);
  EXPECT_TRUE(eventually([&] { return !svc.requests_to("/api/desktop/messages").empty(); }, 10s));
  auto saved = autonomy::read_store(test::read_text(data / "autonomy.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->schedules.empty());
  auto sent = svc.requests_to("/api/desktop/messages");
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].body.find("[Woken by your wakeup \\\"check\\\" at "), std::string::npos) << sent[0].body;
}

// A listening socket on 127.0.0.1 at the control port; -1 while the port is taken (another test
// program on this computer may hold it for a while).
int listen_on_control_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(control::port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until nobody listens on the control port, so the program about to start can bind it.
bool control_port_free() {
  return eventually([] {
    int fd = listen_on_control_port();
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }, 120s);
}

http::Response local(std::string method, std::string target, http::Headers headers = {}, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.url = "http://127.0.0.1:" + std::to_string(control::port()) + target;
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.no_proxy = true;
  r.connect_timeout = 2s;
  r.total_timeout = 10s;
  auto resp = http::perform(r);
  return resp ? *resp : http::Response{};
}

TEST(ProgramControl, ASecondStartAsksTheRunningCopyToShowItself) {
  ASSERT_TRUE(control_port_free());
  auto lock = os::InstanceLock::acquire(os::instance_lock_path());
  ASSERT_EQ(lock.outcome(), os::InstanceLock::Outcome::Held);
  int fd = listen_on_control_port();
  ASSERT_GE(fd, 0);
  std::string received;
  std::thread server([&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) != 1) return;
    int c = ::accept(fd, nullptr, nullptr);
    char buf[512];
    while (received.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 10'000) != 1) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  auto second = start({});  // no display: a second copy never gets that far
  ASSERT_TRUE(second);
  EXPECT_EQ(second->exit_code(), 0);
  server.join();
  ::close(fd);
  EXPECT_EQ(received, control::request_bytes("/show"));
  EXPECT_EQ(second->err->finish(), "");
}

// A copy running off-screen without a display answers on the control port and quits on request.
TEST(ProgramControl, AnOffScreenCopyAnswersHealthAndQuitsOnRequest) {
  ASSERT_TRUE(control_port_free());
  auto run = start({{"QELT_UI_OFFSCREEN", "1"}});
  ASSERT_TRUE(run);
  http::Response health;
  ASSERT_TRUE(eventually([&] { return (health = local("GET", "/health")).status == 200; }, 30s));
  EXPECT_EQ(health.body, R"({"ok":true,"app":"QELT Desktop"})");
  EXPECT_EQ(local("POST", "/quit").status, 403u);
  EXPECT_FALSE(run->child->poll_exit());
  EXPECT_EQ(local("POST", "/quit", {{"X-QELT-Control", "1"}}).status, 200u);
  EXPECT_EQ(run->exit_code(), 0);
}

// A webhook delivered with curl becomes the turn the model service receives.
TEST(ProgramControl, ADeliveryBecomesAWakeTurn) {
  ASSERT_TRUE(control_port_free());
  test::FakeService svc;
  autonomy::Store store;
  store.hooks = {autonomy::Hook{.id = "h1", .name = "ci", .token = "T", .prompt = "Look at the build."}};
  const std::filesystem::path data = signed_in_data(svc, store);

  auto run = start({{"QELT_UI_OFFSCREEN", "1"}, {"QELT_DATA_DIR", data.string()}});
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return local("GET", "/health").status == 200; }, 30s));
  auto delivered = local("POST", "/hooks/h1?token=T", {}, "hello");
  EXPECT_EQ(delivered.status, 202u);
  EXPECT_EQ(delivered.body, R"({"ok":true,"queued":true})");
  EXPECT_TRUE(eventually([&] { return !svc.requests_to("/api/desktop/messages").empty(); }, 20s));
  auto sent = svc.requests_to("/api/desktop/messages");
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent[0].body.find("[Woken by the webhook \\\"ci\\\" at "), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find("Look at the build.\\n\\nWhat arrived (POST, from this computer):\\nhello"),
            std::string::npos)
      << sent[0].body;
  EXPECT_EQ(local("POST", "/quit", {{"X-QELT-Control", "1"}}).status, 200u);
  EXPECT_EQ(run->exit_code(), 0) << run->err->finish();
}

}  // namespace
}  // namespace qelt::app
