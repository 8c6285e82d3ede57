/*
 * Runs a private Dovecot IMAP server for one test: the constructor builds a temporary folder with
 * a passwd-file and a config, starts dovecot in the foreground on a loopback port and polls until
 * the port accepts. deliver writes messages straight into the user's Maildir, and flags reads them
 * back through doveadm against the same config. The destructor ends the process and deletes the
 * folder. The helpers in the anonymous namespace do the socket probing, command capture and
 * line-ending conversion.
 */
#include "support/dovecot.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/peer_process.h"
#include "support/sandbox.h"

namespace qelt::test {
namespace {

namespace fs = std::filesystem;

// Binds a loopback socket to port 0 so the kernel assigns a free port, reads it back with
// getsockname and closes the socket; returns 0 when bind or getsockname fails.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// True when a TCP connect to the loopback port succeeds, which is how startup detects that dovecot
// is listening.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs a command and returns its standard output.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Turns each bare LF into CRLF and leaves existing CRLF pairs alone, e.g. "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

fs::file_time_type arrived_ago(std::chrono::hours age) { return fs::file_time_type::clock::now() - age; }

DovecotPeer::DovecotPeer(const TestCa& ca) : dir_(make_temp_dir("dovecot")) {
  for (auto sub : {"run", "state", "mail"}) fs::create_directories(dir_ / sub);
  // Dovecot refuses uid 0 for mail; the folders it walks through must be open to nobody.
  for (fs::path p = dir_;; p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    // Stops at the sandbox root or at the filesystem root, whichever comes first.
    if (p == sandbox_root() || p == p.root_path()) break;
  }
  std::system(fmt::format("chown nobody:nogroup '{}'", (dir_ / "mail").string()).c_str());
  // The port is picked before the config is written because the config names it.
  port_ = free_port();
  // passwd-file: user:{PLAIN}password, with the password as is (no escapes).
  write_text(dir_ / "users", fmt::format("{}:{{PLAIN}}{}::::::\n", USER, PASSWORD));
  // Only the implicit-TLS listener gets a real port; the plain imap listener is given port 0.
  // Doubled braces are literal braces under fmt.
  write_text(dir_ / "dovecot.conf", fmt::format(R"(instance_name = qelt-test-imap-{port}
base_dir = {d}/run
state_dir = {d}/state
listen = 127.0.0.1
protocols = imap
log_path = {d}/dovecot.log
info_log_path = {d}/dovecot.log
ssl = required
ssl_cert = <{cert}
ssl_key = <{key}
ssl_dh = </usr/share/dovecot/dh.pem
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={d}/mail/%u
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = {port}
    ssl = yes
  }}
}}
)",
                                                fmt::arg("d", dir_.string()), fmt::arg("port", port_),
                                                fmt::arg("cert", ca.server_pem().string()),
                                                fmt::arg("key", ca.server_key().string())));
  const std::string conf = (dir_ / "dovecot.conf").string();
  const std::string out = (dir_ / "dovecot.out").string();
  const int pid = spawn_peer({"/usr/sbin/dovecot", "-F", "-c", conf}, out);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start /usr/sbin/dovecot (is dovecot-imapd installed? scripts/deps installs it)";
    return;
  }
  pid_ = pid;
  // Polls up to 500 times, 10 ms apart (about five seconds), and gives up early if dovecot has
  // already exited.
  for (int i = 0; i < 500 && !accepts(port_); ++i) {
    // waitpid reaps an exited dovecot; setting pid_ to -1 keeps the destructor from signalling or
    // waiting on a pid that is already gone.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "dovecot ended at start: " << read_text(out) << log();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!accepts(port_)) ADD_FAILURE() << "dovecot does not listen: " << log();
}

// Sends SIGTERM and waits for exit only when startup got a pid; the folder is removed either way,
// with errors ignored.
DovecotPeer::~DovecotPeer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void DovecotPeer::deliver(const std::vector<MailFile>& messages) {
  const fs::path box = dir_ / "mail" / std::string(USER) / "Maildir";
  for (auto sub : {"new", "cur", "tmp"}) fs::create_directories(box / sub);
  for (const auto& m : messages) {
    const std::string body = crlf(m.text);
    ++delivered_;
    // The first field grows with each delivery and S= is set to the CRLF body size, so file names
    // stay unique and sort in the order given.
    const std::string name = fmt::format("{}.M{:06}P{}.qelt,S={}", 1'700'000'000 + delivered_, delivered_, ::getpid(), body.size());
    write_text(box / "tmp" / name, body);
    // The modification time is what Dovecot takes as arrival time. It is set while the file is
    // still in tmp, before the rename publishes it in new.
    fs::last_write_time(box / "tmp" / name, m.arrived.value_or(fs::file_time_type::clock::now()));
    fs::rename(box / "tmp" / name, box / "new" / name);
  }
  // The files are written by this process, so ownership goes to nobody afterwards, matching the
  // uid the userdb gives the mailbox.
  std::system(fmt::format("chown -R nobody:nogroup '{}'", (dir_ / "mail" / std::string(USER)).string()).c_str());
}

// doveadm's stderr is merged in, so any error text would show up among the rows.
std::vector<std::string> DovecotPeer::flags() const {
  const std::string out = capture(fmt::format("doveadm -c '{}' -f tab fetch -u '{}' flags mailbox INBOX all 2>&1",
                                              (dir_ / "dovecot.conf").string(), USER));
  std::vector<std::string> rows;
  std::size_t i = 0;
  bool header = true;
  // Splits the output on LF. A final newline adds no empty row because i then equals the size. For
  // "flags\n\\Seen\n\n" the rows are "\\Seen" and "".
  while (i < out.size()) {
    auto lf = out.find('\n', i);
    std::string line = out.substr(i, lf == std::string::npos ? std::string::npos : lf - i);
    i = lf == std::string::npos ? out.size() : lf + 1;
    if (header) {  // the column name
      header = false;
      continue;
    }
    rows.push_back(line);
  }
  return rows;
}

std::string DovecotPeer::log() const { return read_if_present(dir_ / "dovecot.log"); }

}  // namespace qelt::test
