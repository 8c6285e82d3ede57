/*
 * Seals and unseals data with libsodium's secretbox under a key kept in a file in the roaming app
 * data folder. load_or_make_key makes the key on first use, and later calls read it back with a
 * size check; unseal never makes a key. A sealed value is the random nonce followed by the
 * secretbox output, tag and cipher text, so it is NONCEBYTES + MACBYTES longer than the plain
 * text.
 */
#include "os/seal.h"

#include "os/files.h"
#include "os/folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sodium.h>

namespace qelt::os {
namespace {

constexpr std::size_t KEY_BYTES = crypto_secretbox_KEYBYTES;

bool sodium_ready() {
  // sodium_init runs once, and the static keeps its result for every later call.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::expected<std::string, std::string> read_key(const std::filesystem::path& path) {
  auto key = read_file(path);
  if (!key) return std::unexpected(key.error());
  if (key->size() != KEY_BYTES) return std::unexpected(std::string("the key file is damaged"));
  return *key;
}

// Writes a fresh key under a random name, then links it to the real name, so that two
// programs starting at once agree on one key.
std::expected<std::string, std::string> make_key(const std::filesystem::path& path) {
  std::string key(KEY_BYTES, '\0');
  randombytes_buf(key.data(), key.size());
  unsigned char rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  std::string suffix;
  for (unsigned char b : rnd) suffix += fmt::format("{:02x}", b);
  auto tmp = path.parent_path() / (path.filename().string() + ".new-" + suffix);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  // link fails with EEXIST when the real name already exists, whereas rename would replace it; so
  // when two programs race, the loser drops its own key and reads the winner's.
  int linked = ::link(tmp.c_str(), path.c_str());
  // errno is saved before the unlink, which could overwrite it.
  err = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return key;
  if (err == EEXIST) return read_key(path);
  return std::unexpected(std::string(std::strerror(err)));
}

std::expected<std::string, std::string> load_or_make_key() {
  auto path = seal_key_path();
  if (os::path_exists(path)) return read_key(path);
  if (auto made = create_dirs(path.parent_path(), 0700); !made) return std::unexpected(made.error());
  return make_key(path);
}

}  // namespace

std::filesystem::path seal_key_path() { return roaming_app_data() / "qelt" / "seal.key"; }

std::expected<std::string, std::string> seal(std::string_view plain) {
  if (!sodium_ready()) return std::unexpected(std::string("the sealing library could not start"));
  auto key = load_or_make_key();
  if (!key) return std::unexpected(key.error());
  // E.g. a 5-byte text with the 24-byte nonce and the 16-byte tag gives 45 bytes.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A fresh random nonce on each call lets the one key serve every seal.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
  return out;
}

std::expected<std::string, std::string> unseal(std::string_view sealed) {
  if (!sodium_ready()) return std::unexpected(std::string("the sealing library could not start"));
  // Shorter input cannot hold a nonce and a tag, and it would make box_len - MACBYTES wrap around.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::unexpected(std::string("the sealed data is too short"));
  auto path = seal_key_path();
  if (!os::path_exists(path)) return std::unexpected(std::string("there is no key"));
  auto key = read_key(path);
  if (!key) return std::unexpected(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* box = nonce + crypto_secretbox_NONCEBYTES;
  std::size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string out(box_len - crypto_secretbox_MACBYTES, '\0');
  // open_easy checks the tag before it writes any plain text, and it fails for a wrong key or any
  // changed byte.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), box, box_len, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::unexpected(std::string("the data was sealed for someone else or was changed"));
  return out;
}

}  // namespace qelt::os
