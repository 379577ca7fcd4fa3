// The service stand-in for tests: one server per test program on a free
// loopback port, reset to its demo data before each test; certificates made
// with openssl at test time for the TLS cases.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "standin/standin.hpp"
#include "support/temp_dir.hpp"

namespace support {

// Started on first use; lives until the test program ends.
standin::Server& shared_standin();

// A fixture whose stand-in is back at its demo data, without faults or log.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { shared_standin().reset(); }
  static standin::Server& server() { return shared_standin(); }
  static std::string url() { return shared_standin().url(); }
};

// A self-signed certificate for localhost and 127.0.0.1, with its key.
struct TestCertificate {
  TempDir dir;
  std::string cert;
  std::string key;
};
// Null when openssl could not make one.
std::unique_ptr<TestCertificate> make_certificate();

// A loopback port on which nothing listens.
int closed_port();

}  // namespace support
