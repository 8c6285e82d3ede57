#include "os/a11y_thread.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

namespace qelt::os::a11y_thread {

namespace {

struct State {
  std::mutex lock;
  std::thread thread;
  std::thread::id id;
  GMainLoop* loop = nullptr;
  bool started = false;
  bool stopped = false;
  bool finished = false;  // the thread has left its loop and run the stop tasks
  std::condition_variable ended;
  std::vector<std::function<void()>> stop_tasks;  // touched on the thread only
};

State& state() {
  static State* s = new State;  // never destroyed: exit handlers may still post
  return *s;
}

gboolean run_task(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

void thread_main(GMainLoop* loop) {
  GMainContext* ctx = g_main_context_default();
  g_main_context_acquire(ctx);
  g_main_loop_run(loop);
  State& s = state();
  while (!s.stop_tasks.empty()) {
    auto task = std::move(s.stop_tasks.back());
    s.stop_tasks.pop_back();
    task();
  }
  // Whatever the stop tasks left queued.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_release(ctx);
  std::lock_guard g(s.lock);
  s.finished = true;
  s.ended.notify_all();
}

// Starts the thread when it has not been; false once stopped. Called with the lock held.
bool ensure_started(State& s) {
  if (s.stopped) return false;
  if (s.started) return true;
  s.loop = g_main_loop_new(g_main_context_default(), FALSE);
  s.thread = std::thread(thread_main, s.loop);
  s.id = s.thread.get_id();
  s.started = true;
  std::atexit([] { stop(); });
  return true;
}

void invoke(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, boxed, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

void post(std::function<void()> task) {
  State& s = state();
  std::lock_guard g(s.lock);
  if (!ensure_started(s)) return;
  invoke(std::move(task));
}

bool run(std::function<void()> task, std::chrono::milliseconds limit) {
  if (on_thread()) {
    task();
    return true;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  {
    State& s = state();
    std::lock_guard g(s.lock);
    if (!ensure_started(s)) return false;
    invoke([done, task = std::move(task)] {
      task();
      std::lock_guard g(done->m);
      done->done = true;
      done->cv.notify_all();
    });
  }
  std::unique_lock u(done->m);
  return done->cv.wait_for(u, limit, [&] { return done->done; });
}

bool on_thread() {
  State& s = state();
  std::lock_guard g(s.lock);
  return s.started && std::this_thread::get_id() == s.id;
}

void at_stop(std::function<void()> task) { state().stop_tasks.push_back(std::move(task)); }

void stop() {
  State& s = state();
  std::thread t;
  GMainLoop* loop = nullptr;
  {
    std::lock_guard g(s.lock);
    if (s.stopped) return;
    s.stopped = true;
    if (!s.started) return;
    t = std::move(s.thread);
    loop = s.loop;
  }
  if (std::this_thread::get_id() == t.get_id()) {
    t.detach();  // stop() from a task: the loop ends after it
    g_main_loop_quit(loop);
    return;
  }
  // Quit from inside the loop, so that tasks posted before are run first.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(
      source, [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  // A bus that does not answer must not hold the process at its exit: wait a little, then leave
  // the thread to end with the process.
  std::unique_lock u(s.lock);
  if (s.ended.wait_for(u, std::chrono::seconds(3), [&] { return s.finished; })) {
    u.unlock();
    t.join();
    g_main_loop_unref(loop);
  } else {
    t.detach();
  }
}

}  // namespace qelt::os::a11y_thread
