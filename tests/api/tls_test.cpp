// HTTPS against the stand-in with a certificate made at test time: trusted,
// it works; a certificate the client does not trust gives "offline".
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "support/fake_keychain.hpp"
#include "support/standin.hpp"

namespace {

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate = support::make_certificate();
    ASSERT_TRUE(certificate) << "openssl could not make a certificate";
    standin::Server::Config config;
    config.tls_cert = certificate->cert;
    config.tls_key = certificate->key;
    config.keep_alive_seconds = 1;
    server = std::make_unique<standin::Server>(config);
    auto failure = server->start();
    ASSERT_FALSE(failure) << *failure;
  }

  std::unique_ptr<support::TestCertificate> certificate;
  std::unique_ptr<standin::Server> server;
  fake::Keychain keychain;
};

TEST_F(TlsTest, ATrustedCertificateWorks) {
  api::Options trusting;
  trusting.ca_file = certificate->cert;
  ASSERT_TRUE(server->url().starts_with("https://127.0.0.1:"));
  for (std::string host : {server->url(), "https://localhost:" + std::to_string(server->port())}) {
    SCOPED_TRACE(host);
    api::Api client(host, keychain, trusting);
    auto result = client.get("api/auth/get-session");
    ASSERT_TRUE(result.has_value()) << api::code(result.error());
    EXPECT_TRUE(result->is_null());  // no session: the stand-in answers null
  }
}

TEST_F(TlsTest, AnUntrustedCertificateIsOffline) {
  api::Api client(server->url(), keychain);
  keychain.put("tallowmere.session", "token", "tok-1");
  auto result = client.get("api/auth/get-session");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(api::code(result.error()), "offline");
  // The handshake failed before any request: the token never went out.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(TlsTest, PlainHttpToATlsPortIsOffline) {
  api::Api client("http://127.0.0.1:" + std::to_string(server->port()), keychain);
  auto result = client.get("api/auth/get-session");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(api::code(result.error()), "offline");
}

}  // namespace
