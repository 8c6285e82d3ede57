// Recording fakes of the computer-use ports and the compact-window hooks. Everything they are
// asked to do goes into one log, in order, so tests can read what happened as a sequence.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "computer/capture.h"
#include "computer/compact_guard.h"
#include "computer/ports.h"

namespace qelt::test {

using computer::InputRecord;

inline std::string describe(const InputRecord& r) {
  switch (r.kind) {
    case InputRecord::Kind::Key:
      return fmt::format("{}{:x}{}", r.down ? "+" : "-", r.keysym, r.spare ? "*" : "");
    case InputRecord::Kind::Button:
      return fmt::format("{}{}", r.down ? "+" : "-",
                         r.button == computer::Button::Left ? "L" : r.button == computer::Button::Middle ? "M" : "R");
    case InputRecord::Kind::Wheel:
      return fmt::format("wheel {}", r.notches);
  }
  return "?";
}

struct FakeDesktop {
  std::vector<std::string> log;

  // The screen: the primary screen's place on the desktop; each pixel's bytes come from `paint`.
  std::optional<computer::Rect> primary = computer::Rect{0, 0, 1920, 1080};
  bool refuse_screen = false;
  std::function<std::array<std::uint8_t, 4>(std::int32_t x, std::int32_t y)> paint = [](std::int32_t x, std::int32_t y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x30, 0x00};
  };

  // The keyboard: which keysyms sit where; which modifiers are down; how many records of a batch
  // get through (all when unset).
  std::map<std::uint32_t, computer::KeyLevel> keymap;
  std::vector<std::uint32_t> held;
  std::optional<std::size_t> inject_limit;
  std::vector<std::vector<InputRecord>> batches;
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;

  // The windows, front to back; whether activation works.
  std::vector<computer::DesktopWindow> windows;
  std::uint64_t active = 0;
  bool activation_works = true;

  // The compact window.
  std::uint64_t own_window = 0;
  bool compact = false;
  bool mapped = true;
};

class FakeScreen final : public computer::ScreenPort {
 public:
  explicit FakeScreen(FakeDesktop& d) : d_(d) {}
  std::optional<computer::Rect> primary() override { return d_.primary; }
  bool read(computer::Rect a, std::span<std::uint8_t> out) override {
    d_.log.push_back(fmt::format("read {},{} {}x{}", a.x, a.y, a.width, a.height));
    if (d_.refuse_screen) return false;
    for (std::int32_t y = 0; y < a.height; ++y)
      for (std::int32_t x = 0; x < a.width; ++x) {
        auto px = d_.paint(a.x + x, a.y + y);
        std::copy(px.begin(), px.end(), out.begin() + (static_cast<std::size_t>(y) * a.width + x) * 4);
      }
    return true;
  }

 private:
  FakeDesktop& d_;
};

class FakeInput final : public computer::InputPort {
 public:
  explicit FakeInput(FakeDesktop& d) : d_(d) {}
  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    d_.moves.emplace_back(x, y);
    d_.log.push_back(fmt::format("move {},{}", x, y));
    return {};
  }
  std::size_t send(std::span<const InputRecord> records) override {
    const std::size_t n = std::min(records.size(), d_.inject_limit.value_or(records.size()));
    d_.batches.emplace_back(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    std::string line = "send";
    for (std::size_t i = 0; i < n; ++i) line += " " + describe(records[i]);
    d_.log.push_back(line);
    return n;
  }
  std::optional<computer::KeyLevel> locate(std::uint32_t keysym) override {
    auto it = d_.keymap.find(keysym);
    if (it == d_.keymap.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint32_t> held(std::span<const std::uint32_t> keysyms) override {
    std::vector<std::uint32_t> out;
    for (auto k : keysyms)
      if (std::find(d_.held.begin(), d_.held.end(), k) != d_.held.end()) out.push_back(k);
    return out;
  }

 private:
  FakeDesktop& d_;
};

class FakeWindows final : public computer::WindowPort {
 public:
  explicit FakeWindows(FakeDesktop& d) : d_(d) {}
  std::vector<computer::DesktopWindow> windows() override { return d_.windows; }
  std::uint64_t active() override { return d_.active; }
  void activate(std::uint64_t handle) override {
    d_.log.push_back(fmt::format("activate {}", handle));
    if (d_.activation_works) d_.active = handle;
  }

 private:
  FakeDesktop& d_;
};

// Installs the fakes over a fresh desktop and forgets the last picture; restores the platform
// afterwards.
class FakeDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    computer::install_ports({std::make_shared<FakeScreen>(desk), std::make_shared<FakeInput>(desk),
                             std::make_shared<FakeWindows>(desk),
                             [this](std::chrono::milliseconds ms) { desk.log.push_back(fmt::format("sleep {}", ms.count())); }});
    computer::install_compact_window({
        .window = [this] { return desk.own_window; },
        .compact = [this] { return desk.compact; },
        .visible = [this](std::uint64_t) { return desk.mapped; },
        .hide = [this](std::uint64_t w) { desk.log.push_back(fmt::format("hide {}", w)); },
        .show_no_activate = [this](std::uint64_t w) { desk.log.push_back(fmt::format("show {}", w)); },
    });
    {
      std::lock_guard g(computer::SCREEN_MAP.lock);
      computer::SCREEN_MAP.map = {};
    }
    std::lock_guard g(computer::LAST_SHOT.lock);
    computer::LAST_SHOT.shot.reset();
  }
  void TearDown() override {
    computer::install_ports({});
    computer::install_compact_window({});
  }

  // A whole-screen capture at scale 1 on a screen of the given size, then a fresh log.
  void map_one_to_one(std::int32_t w = 1366, std::int32_t h = 768) {
    desk.primary = computer::Rect{0, 0, w, h};
    ASSERT_TRUE(computer::capture_screen(std::nullopt));
    desk.log.clear();
  }

  FakeDesktop desk;
};

}  // namespace qelt::test
