/*
 * Holds the core's side of the tray link: the installed poster that forwards requests to the tray
 * thread, and a one-slot notice queue. Each queued notice carries an outcome object that a caller
 * can wait on.
 */
#include "agent/tray_link.h"

#include "base/installed.h"
#include "base/text.h"

namespace qelt::winctl {

std::atomic<bool> COMPACT{false};
std::atomic<agent::WindowHandle> MAIN_WINDOW{0};

namespace {

Installed<TrayPostFn> g_post;

std::mutex g_notice_lock;
std::optional<Notice> g_notice;

}  // namespace

void install_tray_post(TrayPostFn fn) { g_post.set(std::move(fn)); }

bool tray_published() { return static_cast<bool>(g_post.get()); }

bool post_to_tray(TrayMessage message, std::uint32_t wparam) {
  TrayPostFn post = g_post.get();
  return post && post(message, wparam);
}

// Only the first settle counts; later calls return without changing the outcome or waking anyone.
void NoticeOutcome::settle(bool shown) {
  {
    std::lock_guard guard(lock_);
    if (shown_) return;
    shown_ = shown;
  }
  settled_.notify_all();
}

std::optional<bool> NoticeOutcome::wait(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  settled_.wait_for(guard, limit, [&] { return shown_.has_value(); });
  return shown_;
}

std::shared_ptr<NoticeOutcome> notify(std::string_view title, std::string_view body, NoticeKind kind) {
  auto outcome = std::make_shared<NoticeOutcome>();
  std::optional<Notice> replaced;
  {
    std::lock_guard guard(g_notice_lock);
    replaced = std::move(g_notice);
    g_notice = Notice{std::string(text::take_chars(title, 63)), std::string(text::take_chars(body, 255)), outcome,
                      kind};
  }
  // Settled after the queue lock is released, so the old outcome's own lock is never taken inside
  // it. If the tray thread is not published, the post fails and the notice waits in the slot.
  if (replaced && replaced->outcome) replaced->outcome->settle(true);
  post_to_tray(TrayMessage::Balloon);
  return outcome;
}

// The lock is held while `show` runs; a notify from the tray thread inside `show` would wait on
// this same lock.
void with_pending_notice(const std::function<void(std::optional<Notice>)>& show) {
  std::lock_guard guard(g_notice_lock);
  std::optional<Notice> taken = std::move(g_notice);
  g_notice.reset();
  show(std::move(taken));
}

}  // namespace qelt::winctl
