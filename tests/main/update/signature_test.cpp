/*
 * Checks that the updater's minisign code agrees with minisign about keys, signatures and tampered
 * files. The fixture makes two key pairs and a package; its verify() parses the key and the
 * signature text, then checks them against the package as it is on disk at that moment. A case can
 * therefore change the key, the text or the file and still take the same path. The parsers and the
 * Base64 decoder are also given malformed input directly.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>

#include "main/update/signature.hpp"
#include "settings.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app::update::parse_public_key;
using app::update::parse_signature;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // writes. Four bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Lines count from 0: in a signature file, 1 is the signature and 3 the global signature. The edit
// works on the decoded bytes.
std::string edit_line(const std::string& sig, int index, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  return support::minisign_edit_line(sig, index, edit);
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    support::write_text(package, "#!/bin/sh\necho new version\n");
    mine = support::minisign_key(temp.path(), "mine");
    theirs = support::minisign_key(temp.path(), "theirs");
  }
  std::expected<void, std::string> verify(const support::MinisignKey& key, const std::string& sig) {
    auto public_key = parse_public_key(key.public_base64);
    auto parsed = parse_signature(sig);
    // Text that does not parse counts as refused, so the tampering cases need not care which stage
    // turns them away.
    if (!public_key || !parsed) return std::unexpected("unreadable");
    return app::update::verify(*public_key, *parsed, bytes_of(support::read_text(package)));
  }

  support::TempDir temp;
  fs::path package = temp.path() / "tallowmere";
  support::MinisignKey mine, theirs;
};

TEST_F(Signatures, AcceptsWhatMinisignSigns) {
  for (bool legacy : {false, true}) {
    std::string sig = support::minisign_sign(mine, package, "timestamp:1\tfile:tallowmere", legacy);
    ASSERT_TRUE(support::minisign_verifies(mine, package, sig));
    EXPECT_TRUE(verify(mine, sig).has_value()) << (legacy ? "legacy" : "prehashed");
    // Without the legacy flag minisign signs a hash of the file, and the parsed signature has to
    // say which of the two kinds it is.
    EXPECT_EQ(parse_signature(sig)->prehashed, !legacy);
  }
}

TEST_F(Signatures, RefusesEveryTamperingThatMinisignRefuses) {
  std::string good = support::minisign_sign(mine, package);
  struct Case {
    const char* what;
    std::function<void()> tamper;
    std::string sig;
    const support::MinisignKey* key;
  };
  std::string original = support::read_text(package);
  // The decoded signature line holds two bytes for the algorithm, eight for the key id, then the
  // signature, so raw[2] falls in the id and raw[40] in the signature. The texts are built here
  // from the untouched package; `tamper` runs later, in the loop.
  std::vector<Case> cases{
      {"another key", [] {}, good, &theirs},
      {"a wrong key id", [] {}, edit_line(good, 1, [](auto& raw) { raw[2] ^= 1; }), &mine},
      {"a changed signature", [] {}, edit_line(good, 1, [](auto& raw) { raw[40] ^= 0x80; }), &mine},
      {"an edited trusted comment", [] {}, [&] {
         std::string s = good;
         // The search includes "release" because "trusted comment: " alone also occurs inside
         // "untrusted comment: " on the first line. The 24 characters are 17 for the label and 7
         // for the word.
         s.replace(s.find("trusted comment: release"), 24, "trusted comment: releasf");
         return s;
       }(), &mine},
      {"a changed global signature", [] {}, edit_line(good, 3, [](auto& raw) { raw[0] ^= 1; }), &mine},
      {"one flipped byte of the package", [&] {
         std::string flipped = original;
         flipped[5] ^= 0x01;
         support::write_text(package, flipped);
       }, good, &mine},
  };
  for (Case& c : cases) {
    // Written back for each case, so a change to the file cannot carry over into the next one.
    support::write_text(package, original);
    c.tamper();
    EXPECT_FALSE(support::minisign_verifies(*c.key, package, c.sig)) << c.what << ": minisign itself accepts it";
    EXPECT_FALSE(verify(*c.key, c.sig).has_value()) << c.what;
  }
}

TEST_F(Signatures, AnEmptyOrMalformedKeyIsNoKey) {
  std::string pub = support::read_text(mine.public_file);
  // The key line is 56 characters for 42 bytes: algorithm 2, key id 8, key 32. Cut to 52
  // characters below, it is still valid Base64 but gives only 39 bytes.
  std::string second_line = pub.substr(pub.find('\n') + 1, 56);
  for (const std::string& key : {std::string(), std::string("not base64!"), base64(bytes_of("one line only\n")),
                                 second_line, base64(bytes_of("untrusted comment: x\n" + second_line.substr(0, 52) + "\n")),
                                 // Cut inside the key line itself: trimming the outer text instead would sometimes
                                 // drop only the final newline, since the key id's length varies.
                                 base64(bytes_of(pub.substr(0, pub.size() - 4)))}) {
    EXPECT_EQ(parse_public_key(key).has_value(), false) << key;
  }
  EXPECT_TRUE(parse_public_key(mine.public_base64).has_value());
  EXPECT_TRUE(parse_public_key(settings::update_pubkey).has_value()) << "the built-in key must parse";
}

TEST_F(Signatures, MalformedSignatureFilesAreRefused) {
  std::string good = support::minisign_sign(mine, package);
  // The search starts before the final newline and so finds the one that ends line three; the +1
  // keeps it, and only the fourth line is gone.
  std::string three_lines = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  std::string no_trusted = good;
  no_trusted.replace(no_trusted.find("trusted comment: "), 17, "comment: ");
  for (const std::string& sig : {std::string(), three_lines, no_trusted, good + "extra\n",
                                 edit_line(good, 1, [](auto& raw) { raw[0] = 'X'; })}) {
    EXPECT_FALSE(parse_signature(sig).has_value()) << sig;
  }
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(app::update::base64_decode("aGk="), bytes_of("hi"));
  EXPECT_EQ(app::update::base64_decode("aGkh"), bytes_of("hi!"));
  // Besides the empty text: missing padding, padding in the middle, a space, a final newline,
  // nothing but padding, and a character outside the alphabet. Lenient decoders skip white space;
  // this one must not.
  for (std::string_view bad : {"", "aGk", "aG=k", "a Gk=", "aGk=\n", "====", "aGk*"})
    EXPECT_FALSE(app::update::base64_decode(bad).has_value()) << bad;
}

}  // namespace
