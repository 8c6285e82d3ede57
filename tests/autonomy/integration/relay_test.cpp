#include <gtest/gtest.h>

#include "autonomy/relay.h"
#include "support/fake_service.h"
#include "support/sandbox.h"

namespace qelt::autonomy {
namespace {

using test::FakeService;
using test::Reply;

class RelayRegistration : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    test::set_env("QELT_RELAY_URL", svc.base_url() + "//");
  }
  FakeService svc;
};

TEST_F(RelayRegistration, BaseFromTheEnvironment) {
  EXPECT_EQ(relay_base(), svc.base_url());
  test::set_env("QELT_RELAY_URL", "   ");
  EXPECT_EQ(relay_base(), "https://qelt.app");
  test::unset_env("QELT_RELAY_URL");
  EXPECT_EQ(relay_base(), "https://qelt.app");
}

TEST_F(RelayRegistration, MakesStoresAndReusesAChannel) {
  svc.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch1","secret":"s3cret","extra":1})"));
  auto r = register_relay();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Relay{svc.base_url(), "ch1", "s3cret"}));
  auto req = svc.requests_to("/api/relay/channels");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "POST");
  EXPECT_EQ(req[0].body, "");
  EXPECT_FALSE(req[0].has_header("Authorization"));
  EXPECT_EQ(snapshot().relay, *r);

  // Same base: no request.
  auto again = register_relay();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(svc.requests().size(), 1u);

  // Another base: a new channel replaces the stored one.
  FakeService other;
  other.enqueue("/api/relay/channels", Reply::json(R"({"channel":"ch2","secret":"x"})"));
  test::set_env("QELT_RELAY_URL", other.base_url());
  auto moved = register_relay();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->channel, "ch2");
  EXPECT_EQ(snapshot().relay->base, other.base_url());
}

TEST_F(RelayRegistration, FailuresStoreNothing) {
  struct Case {
    Reply reply;
    std::string want;
  };
  std::vector<Case> cases = {
      {Reply::make(503, "busy"), "couldn't reach the relay: " + svc.base_url() + "/api/relay/channels: status code 503"},
      {Reply::json(R"({"channel":"c","secret":""})"), "the relay didn't give a channel"},
      {Reply::json(R"({"channel":"c"})"), "the relay didn't give a channel"},
      {Reply::json(R"({"channel":5,"secret":"s"})"), "the relay didn't give a channel"},
      {Reply::json(R"([1])"), "the relay didn't give a channel"},
  };
  for (auto& c : cases) {
    svc.enqueue("/api/relay/channels", c.reply);
    auto r = register_relay();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  svc.enqueue("/api/relay/channels", Reply::json("not json"));
  auto bad = register_relay();
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
  svc.enqueue("/api/relay/channels", Reply::dropped());
  auto gone = register_relay();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("couldn't reach the relay: ")) << gone.error();
  EXPECT_FALSE(snapshot().relay);
}

}  // namespace
}  // namespace qelt::autonomy
