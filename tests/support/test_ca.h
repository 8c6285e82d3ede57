// A private certificate authority for TLS peers in tests: a CA and a server certificate for
// "localhost" and 127.0.0.1, made with the openssl command in a folder below the sandbox.
#pragma once

#include <filesystem>

namespace qelt::test {

struct TestCa {
  std::filesystem::path dir;
  std::filesystem::path ca_pem() const { return dir / "ca.pem"; }
  std::filesystem::path server_pem() const { return dir / "server.pem"; }
  std::filesystem::path server_key() const { return dir / "server.key"; }
};

// A new CA with its server certificate (fails the test when openssl fails).
TestCa make_test_ca();

// One CA made on first use and kept for the rest of the process.
const TestCa& shared_test_ca();

}  // namespace qelt::test
