/*
 * Makes a throwaway certificate authority and a localhost server certificate for TLS tests. It
 * writes a bash script into a fresh folder and runs it with std::system, and the script's openssl
 * calls leave the keys and certificates in that folder. shared_test_ca makes one on its first call
 * and returns that same one afterwards.
 */
#include "support/test_ca.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace qelt::test {
namespace {

constexpr const char* SCRIPT = R"(set -euo pipefail
D=$1
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj "/CN=QELT Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$D/ca.key" -out "$D/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout "$D/server.key" -out "$D/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > "$D/server.ext"
openssl x509 -req -in "$D/server.csr" -CA "$D/ca.pem" -CAkey "$D/ca.key" -CAcreateserial \
  -days 825 -extfile "$D/server.ext" -out "$D/server.pem" 2>/dev/null
chmod 644 "$D/server.key"
)";

}  // namespace

TestCa make_test_ca() {
  TestCa ca{make_temp_dir("ca")};
  write_text(ca.dir / "make.sh", SCRIPT);
  const std::string cmd = "bash '" + (ca.dir / "make.sh").string() + "' '" + ca.dir.string() + "'";
  // Because of set -e, any failing openssl step gives a nonzero exit, which fails the test; the
  // TestCa is still returned.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test CA";
  return ca;
}

const TestCa& shared_test_ca() {
  static const TestCa ca = make_test_ca();
  return ca;
}

}  // namespace qelt::test
