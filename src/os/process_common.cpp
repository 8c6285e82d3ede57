/*
 * Holds the platform-independent side of child processes. PipeReader drains one pipe on its own
 * thread into memory or a sink. run_captured combines spawning, two readers, a timed wait and tree
 * killing into one run whose duration is bounded.
 */
#include "os/process.h"

#include <algorithm>

namespace qelt::os {

using std::chrono::milliseconds;

PipeReader::PipeReader(Pipe pipe, std::size_t max_bytes)
    : pipe_(std::move(pipe)), max_bytes_(max_bytes), thread_([this] { run(); }) {}

PipeReader::PipeReader(Pipe pipe, Sink sink)
    : pipe_(std::move(pipe)), sink_(std::move(sink)), thread_([this] { run(); }) {}

void PipeReader::run() {
  char buf[65536];
  while (!cancel_.load()) {
    // The 50 ms limit lets cancel_ be noticed even while the pipe stays silent.
    auto r = pipe_.read(buf, sizeof buf, milliseconds(50));
    if (r.status == Pipe::Status::timeout) continue;
    // End of file or a read error stops the reader, and done is then reported as usual.
    if (r.status != Pipe::Status::data) break;
    if (sink_) {
      sink_(std::string_view(buf, r.n));
      continue;
    }
    // bytes_ never grows past max_bytes_, so the subtraction cannot wrap. For example, with a
    // limit of 10, 8 kept and 5 read, 2 are kept and 3 dropped.
    std::size_t keep = std::min(r.n, max_bytes_ - bytes_.size());
    bytes_.append(buf, keep);
    dropped_ += r.n - keep;
  }
  // done_ is set under the mutex so a wait_done between its check and its sleep cannot miss the
  // notify.
  std::lock_guard lock(done_mutex_);
  done_.store(true);
  done_cv_.notify_all();
}

bool PipeReader::wait_done(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(done_mutex_);
  return done_cv_.wait_until(lock, deadline, [this] { return done_.load(); });
}

std::string PipeReader::finish() {
  // Joining first means the thread no longer writes bytes_ or dropped_ when they are read.
  if (thread_.joinable()) thread_.join();
  return std::move(bytes_);
}

bool wait_readers(const PipeReader& a, const PipeReader& b, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  return a.wait_done(deadline) && b.wait_done(deadline);
}

std::expected<Captured, std::string> run_captured(const SpawnSpec& spec, milliseconds limit,
                                                  std::size_t max_bytes) {
  auto child = Child::spawn(spec);
  if (!child) return std::unexpected(child.error());
  Child& proc = **child;
  PipeReader out(proc.take_stdout(), max_bytes);
  PipeReader err(proc.take_stderr(), max_bytes);
  Captured result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (auto ended = proc.wait_exit(limit)) {
    result.exit_code = *ended;
  } else {
    result.timed_out = true;
    proc.kill_tree();
    // Waits briefly after killing so the child's end is observed; exit_code stays empty for a
    // timed-out run.
    proc.wait_exit(milliseconds(2000));
  }
  // Whatever the program left running may hold the pipes: bounded by the same limit.
  auto now = std::chrono::steady_clock::now();
  auto left = deadline > now ? std::chrono::duration_cast<milliseconds>(deadline - now) : milliseconds(0);
  // Readers get at least 200 ms even when the deadline has already passed.
  if (!wait_readers(out, err, std::max(left, milliseconds(200)))) {
    proc.kill_tree();
    if (!wait_readers(out, err, milliseconds(500))) {
      // Still open after the kill, the readers are told to give up with what they have, so finish
      // returns promptly.
      out.cancel();
      err.cancel();
    }
  }
  result.out = out.finish();
  result.err = err.finish();
  result.cut = out.dropped() > 0 || err.dropped() > 0;
  return result;
}

}  // namespace qelt::os
