/*
 * Drives a Python SMTP sink as a child process. The constructor starts smtp_sink.py through
 * spawn_peer, passing the output folder, the test CA's server certificate and key, and a
 * ready-file path on the command line. The credentials go through SINK_USER and SINK_PASS in its
 * environment. It then polls until the ready file appears and reads both ports from it. messages
 * reads the .json and .eml pairs the sink writes, and the destructor stops the child and removes
 * the folder.
 */
#include "support/smtp_sink.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/sandbox.h"

extern char** environ;

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

// Copies the current environment without any SINK_USER or SINK_PASS, then appends the given ones,
// so each appears once.
std::vector<std::string> environment_with(std::string_view user, std::string_view password) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (!kv.starts_with("SINK_USER=") && !kv.starts_with("SINK_PASS=")) env.emplace_back(kv);
  }
  env.push_back("SINK_USER=" + std::string(user));
  env.push_back("SINK_PASS=" + std::string(password));
  return env;
}

}  // namespace

SmtpSink::SmtpSink(const TestCa& ca, std::string_view user, std::string_view password) : dir_(make_temp_dir("smtp")) {
  const std::string script = std::string(QELT_TEST_SUPPORT_DIR) + "/smtp_sink.py";
  const fs::path ready = dir_ / "smtp.ready";
  std::vector<std::string> args{"/usr/bin/python3", script, (dir_ / "out").string(), ca.server_pem().string(),
                                ca.server_key().string(), ready.string()};
  std::vector<std::string> env = environment_with(user, password);
  // The log takes the child's standard output and error, and log() shows it in failures.
  const int pid = spawn_peer(args, dir_ / "sink.log", &env);
  // On this path running() stays false and both ports stay 0.
  if (pid < 0) {
    ADD_FAILURE() << "cannot start /usr/bin/python3";
    return;
  }
  pid_ = pid;
  // Ready in about 0.3 s; a loaded machine may take much longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (!fs::exists(ready, ec)) {
    // waitpid returning the pid means the child has already exited. pid_ is then cleared, so the
    // destructor neither signals nor waits on it.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the SMTP sink ended at start (is python3-aiosmtpd installed? scripts/deps installs it): "
                    << log();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the SMTP sink did not get ready: " << log();
      return;
    }
    // Checks every 10 ms until the ready file appears, the child exits or the 30 s deadline
    // passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The ready file holds a JSON object with numeric "smtps" and "starttls" entries.
  auto ports = nlohmann::json::parse(read_text(ready));
  smtps_port_ = ports["smtps"].get<std::uint16_t>();
  starttls_port_ = ports["starttls"].get<std::uint16_t>();
}

SmtpSink::~SmtpSink() {
  // SIGTERM is followed by a blocking waitpid, so the child has been reaped before its folder is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<SinkMessage> SmtpSink::messages() const {
  std::vector<fs::path> metas;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_ / "out", ec))
    if (e.path().extension() == ".json") metas.push_back(e.path());
  // The files are sorted by path, so the order is that of the file names the sink chooses.
  std::sort(metas.begin(), metas.end());
  std::vector<SinkMessage> out;
  for (const fs::path& m : metas) {
    auto meta = nlohmann::json::parse(read_text(m));
    SinkMessage msg;
    // Each .json file has an .eml file with the same stem that holds the message.
    msg.eml = read_text(fs::path(m).replace_extension(".eml"));
    msg.listener = meta.value("listener", "");
    // value() would throw when "user" holds a non-string such as null, so the type is checked
    // first, and anything but a string gives an empty user.
    msg.user = meta["user"].is_string() ? meta["user"].get<std::string>() : "";
    msg.mail_from = meta.value("mail_from", "");
    msg.rcpt_tos = meta.value("rcpt_tos", std::vector<std::string>{});
    out.push_back(std::move(msg));
  }
  return out;
}

std::string SmtpSink::log() const { return read_if_present(dir_ / "sink.log"); }

}  // namespace qelt::test
