// Our sealed files against an independent AES-256-GCM: Node's crypto.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "store/sealing.hpp"
#include "visit_fixture.hpp"

namespace {

using namespace storetest;

// The key goes to the scripts as hex on the command line, where Buffer.from(key, 'hex') turns it
// back into bytes.
std::string hex_of(const store::Key& key) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : key) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

int run(const std::string& command) {
  // std::system returns a wait status, not an exit code. A command ended by a signal has no exit
  // code and gives -1, which no test here takes for success.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Node opens our layout: nonce 0..11, tag the last 16 bytes.
constexpr const char* node_open = R"(
const c = require('crypto'), fs = require('fs');
const [key, from, to] = process.argv.slice(2);
const f = fs.readFileSync(from);
const d = c.createDecipheriv('aes-256-gcm', Buffer.from(key, 'hex'), f.subarray(0, 12));
d.setAuthTag(f.subarray(f.length - 16));
fs.writeFileSync(to, Buffer.concat([d.update(f.subarray(12, f.length - 16)), d.final()]));
)";

// Writes the same layout from the other side. The tag exists only after final() has run, so
// getAuthTag() has to come last.
constexpr const char* node_seal = R"(
const c = require('crypto'), fs = require('fs');
const [key, from, to] = process.argv.slice(2);
const nonce = c.randomBytes(12);
const e = c.createCipheriv('aes-256-gcm', Buffer.from(key, 'hex'), nonce);
const body = Buffer.concat([e.update(fs.readFileSync(from)), e.final()]);
fs.writeFileSync(to, Buffer.concat([nonce, body, e.getAuthTag()]));
)";

class NodeCrypto : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without node skips these tests instead of failing them.
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    write_text(temp.path() / "open.js", node_open);
    write_text(temp.path() / "seal.js", node_seal);
  }
  int node(const char* script, const fs::path& from, const fs::path& to) {
    // The order of key, source and target is the one both scripts unpack from process.argv.
    return run("node " + (temp.path() / script).string() + " " + hex_of(key) + " " + from.string() + " " + to.string() +
               " 2>/dev/null");
  }
  support::TempDir temp;
  store::Key key = test_key_bytes(0x5a);
};

TEST_F(NodeCrypto, NodeOpensWhatWeSeal) {
  // From an empty file, which seals to nonce and tag alone (28 bytes), up to 1 MiB.
  for (std::size_t n : {0u, 1u, 1000u, 1u << 20}) {
    Bytes plain = noise(n, static_cast<std::uint32_t>(n) + 1);
    auto sealed = store::seal(key, plain);
    ASSERT_TRUE(sealed);
    write_file(temp.path() / "ours.sealed", *sealed);
    EXPECT_EQ(fs::file_size(temp.path() / "ours.sealed"), n + 28);
    ASSERT_EQ(node("open.js", temp.path() / "ours.sealed", temp.path() / "plain"), 0) << n;
    EXPECT_EQ(read_file(temp.path() / "plain"), plain) << n;
  }
}

TEST_F(NodeCrypto, WeOpenWhatNodeSeals) {
  for (std::size_t n : {0u, 17u, 300000u}) {
    Bytes plain = noise(n, static_cast<std::uint32_t>(n) + 2);
    write_file(temp.path() / "plain", plain);
    ASSERT_EQ(node("seal.js", temp.path() / "plain", temp.path() / "theirs.sealed"), 0);
    Bytes sealed = read_file(temp.path() / "theirs.sealed");
    // Node's file has the same 12 + 16 bytes of overhead, so 17 plain bytes make 45.
    EXPECT_EQ(sealed.size(), n + 28);
    EXPECT_EQ(store::open(key, sealed), plain) << n;
  }
}

TEST_F(NodeCrypto, NodeRefusesATamperedFileOfOurs) {
  Bytes sealed = *store::seal(key, noise(64, 3));
  // With 64 plain bytes the ciphertext covers bytes 12 to 75, so byte 20 lies inside it. Node's
  // final() then throws because the tag does not match, and the uncaught error gives a non-zero
  // exit code.
  sealed[20] ^= 1;
  write_file(temp.path() / "bad.sealed", sealed);
  EXPECT_NE(node("open.js", temp.path() / "bad.sealed", temp.path() / "plain"), 0);
}

}  // namespace
