#include "autonomy/email_tls.h"

#include <optional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "os/tcp.h"

namespace qelt::email {
namespace {

// The last OpenSSL error as a short text ("certificate verify failed").
std::string openssl_error_text() {
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "TLS failed";
  const char* reason = ERR_reason_error_string(last);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

class OpenSslStream final : public Transport {
 public:
  OpenSslStream(os::TcpConnection conn, std::chrono::milliseconds io_timeout)
      : conn_(std::move(conn)), io_timeout_(io_timeout) {}
  ~OpenSslStream() override {
    if (ssl_) SSL_free(ssl_);  // frees the BIO too; no close_notify: the peer may be gone
    if (ctx_) SSL_CTX_free(ctx_);
  }

  std::expected<void, std::string> handshake(std::string_view host, const TlsOptions& options) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return std::unexpected(openssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) ERR_clear_error();
    if (!options.ca_file.empty() && SSL_CTX_load_verify_locations(ctx_, options.ca_file.c_str(), nullptr) != 1)
      return std::unexpected("can't read the CA file " + options.ca_file + ": " + openssl_error_text());
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return std::unexpected(openssl_error_text());
    const std::string name(host);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      ERR_clear_error();
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 || SSL_set1_host(ssl_, name.c_str()) != 1)
        return std::unexpected(openssl_error_text());
    }
    BIO* bio = BIO_new(bio_method());
    if (!bio) return std::unexpected(openssl_error_text());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    ERR_clear_error();
    io_error_.reset();
    if (SSL_connect(ssl_) != 1) {
      if (io_error_) return std::unexpected(*io_error_);
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return std::unexpected(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
      }
      return std::unexpected(openssl_error_text());
    }
    return {};
  }

  void set_io_timeout(std::chrono::milliseconds timeout) { io_timeout_ = timeout; }

  std::expected<std::size_t, std::string> read_some(char* buf, std::size_t size) override {
    ERR_clear_error();
    io_error_.reset();
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, buf, size, &got) == 1) return got;
    const int err = SSL_get_error(ssl_, 0);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (io_error_) return std::unexpected(*io_error_);
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without close_notify
    return std::unexpected(openssl_error_text());
  }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      io_error_.reset();
      std::size_t put = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) != 1) {
        if (io_error_) return std::unexpected(*io_error_);
        return std::unexpected(openssl_error_text());
      }
      bytes.remove_prefix(put);
    }
    return {};
  }

 private:
  // A BIO that reads and writes the TCP connection with its time-outs; its failure text is
  // kept, since OpenSSL only sees "-1".
  static BIO_METHOD* bio_method() {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qelt tcp");
      BIO_meth_set_read_ex(m, &bio_read);
      BIO_meth_set_write_ex(m, &bio_write);
      BIO_meth_set_ctrl(m, &bio_ctrl);
      return m;
    }();
    return method;
  }

  static int bio_read(BIO* bio, char* buf, std::size_t size, std::size_t* got) {
    auto* self = static_cast<OpenSslStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto n = self->conn_.read_some(buf, size, self->io_timeout_);
    if (!n) {
      self->io_error_ = n.error().text;
      return 0;
    }
    if (*n == 0) return 0;  // end of stream
    *got = *n;
    return 1;
  }

  static int bio_write(BIO* bio, const char* data, std::size_t size, std::size_t* put) {
    auto* self = static_cast<OpenSslStream*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    auto r = self->conn_.write_all(data, size, self->io_timeout_);
    if (!r) {
      self->io_error_ = r.error().text;
      return 0;
    }
    *put = size;
    return 1;
  }

  static long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

  os::TcpConnection conn_;
  std::chrono::milliseconds io_timeout_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::optional<std::string> io_error_;  // the TCP failure behind the last failed SSL call
};

}  // namespace

std::expected<std::unique_ptr<Transport>, std::string> open_tls(std::string_view host, std::uint16_t port,
                                                                const TlsOptions& options) {
  auto conn = os::TcpConnection::connect(host, port, options.connect_timeout);
  if (!conn) return std::unexpected(conn.error().text);
  // The handshake waits no longer than the connect time-out for each answer.
  auto stream = std::make_unique<OpenSslStream>(std::move(*conn), options.connect_timeout);
  if (auto ok = stream->handshake(host, options); !ok) return std::unexpected(ok.error());
  stream->set_io_timeout(options.io_timeout);
  return stream;
}

}  // namespace qelt::email
