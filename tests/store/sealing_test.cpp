/*
 * Checks the AES-256-GCM sealing of byte buffers, laid out as a 12-byte nonce, the ciphertext and
 * a 16-byte tag. Published vectors tie opening to the standard, and round trips then tie sealing
 * to opening, for the copying and the in-place forms. The remaining tests change, cut or lengthen
 * sealed bytes and expect no value back, never altered or partial plaintext.
 */
#include "store/sealing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;

Bytes hex(const std::string& h) {
  Bytes out;
  // Empty text gives no bytes, and with an odd number of digits the last one is dropped.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

store::Key key_of(const std::string& h) {
  store::Key k{};
  Bytes b = hex(h);
  // Copies all of b, so the text must hold no more than 64 digits; a longer one would run past the
  // end of the key.
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Test cases 13 to 15 of the original GCM paper (AES-256, 96-bit IV, no
// associated data): our layout is nonce, ciphertext, tag.
struct Vector {
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};

TEST(Sealing, OpensTheGcmTestVectors) {
  // The table holds plain pointers, so this string has to outlive it.
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const Vector vectors[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {k15.c_str(), "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& v : vectors) {
    // The vectors can only test opening: seal picks its own nonce, so its output cannot be
    // compared with a fixed text.
    Bytes sealed = concat({hex(v.nonce), hex(v.cipher), hex(v.tag)});
    auto plain = store::open(key_of(v.key), sealed);
    ASSERT_TRUE(plain.has_value()) << v.tag;
    EXPECT_EQ(*plain, hex(v.plain)) << v.tag;
  }
}

TEST(Sealing, SealsToNonceCiphertextTagWithAFreshNonceEachTime) {
  store::Key key = test_key_bytes(9);
  // 15, 16 and 17 lie around the 16-byte AES block. GCM does not pad, so the size grows by exactly
  // 28 each time: 17 becomes 45, not 60.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u}) {
    Bytes plain = noise(n, static_cast<std::uint32_t>(n));
    auto a = store::seal(key, plain);
    auto b = store::seal(key, plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), n + 28);
    EXPECT_NE(*a, *b) << "two sealings of the same bytes must differ";
    // Two messages under one key and one nonce would reveal the XOR of their plaintexts and break
    // the protection of the tag, so each sealing needs a new nonce.
    EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12)) << "nonce reused";
    EXPECT_EQ(store::open(key, *a), plain);
    EXPECT_EQ(store::open(key, *b), plain);
  }
}

TEST(Sealing, InPlaceFormsAreTheSameLayout) {
  store::Key key = test_key_bytes(8);
  for (std::size_t n : {0u, 5u, 70000u}) {
    Bytes plain = noise(n, 21);
    // The in-place form expects the caller to leave room: 12 bytes in front for the nonce and 16
    // behind for the tag. They are filled with 0xEE so that they hold no usable values beforehand.
    Bytes framed(12, 0xEE);
    framed.insert(framed.end(), plain.begin(), plain.end());
    framed.insert(framed.end(), 16, 0xEE);
    ASSERT_TRUE(store::seal_in_place(key, framed));
    // The size stays the same, since the nonce and the tag go into the room already there.
    EXPECT_EQ(framed.size(), n + 28);
    EXPECT_EQ(store::open(key, framed), plain);
    EXPECT_EQ(store::open_in_place(key, framed), plain);
    Bytes tampered = framed;
    tampered[tampered.size() / 2] ^= 4;
    EXPECT_FALSE(store::open_in_place(key, tampered).has_value());
    EXPECT_FALSE(store::open_in_place(test_key_bytes(9), framed).has_value());
  }
  // One byte less than nonce and tag need together, so there is no place for even an empty
  // content.
  Bytes too_small(27);
  EXPECT_FALSE(store::seal_in_place(key, too_small));
  EXPECT_FALSE(store::open_in_place(key, too_small).has_value());
}

TEST(Sealing, ExactlyTheOverheadOpensToNothingAndOneByteLessIsRefused) {
  store::Key key = test_key_bytes(2);
  auto empty = store::seal(key, {});
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 28u);
  auto plain = store::open(key, *empty);
  // An empty content is a value, a refused file is none. A caller has to test the optional and not
  // whether the bytes are empty.
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->empty());
  EXPECT_FALSE(store::open(key, Bytes(27, 0)).has_value());
  EXPECT_FALSE(store::open(key, Bytes()).has_value());
}

// Every way a sealed file can be wrong reads as absent.
TEST(Sealing, RefusesEveryTamperedFile) {
  store::Key key = test_key_bytes(4);
  for (std::size_t n : {0u, 1u, 31u, 200u}) {
    Bytes plain = noise(n, 11);
    Bytes sealed = *store::seal(key, plain);
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      // Flips the lowest bit, the highest bit and all eight bits of each byte, so nonce,
      // ciphertext and tag are all covered. For n = 0 the 28 bytes are nonce and tag alone.
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes bad = sealed;
        bad[i] ^= flip;
        EXPECT_FALSE(store::open(key, bad).has_value()) << "n=" << n << " byte " << i << " flip " << int(flip);
      }
    }
    // In a shortened file the last 16 bytes are no longer the tag that was written, and below 28
    // bytes the layout does not fit at all.
    for (std::size_t cut = 0; cut < sealed.size(); ++cut) {
      EXPECT_FALSE(store::open(key, Bytes(sealed.begin(), sealed.begin() + cut)).has_value()) << "cut to " << cut;
    }
    Bytes longer = sealed;
    // One extra byte moves the place where the tag is looked for, so appended data is noticed as
    // well.
    longer.push_back(0);
    EXPECT_FALSE(store::open(key, longer).has_value());
    EXPECT_FALSE(store::open(test_key_bytes(5), sealed).has_value()) << "wrong key";
  }
}

TEST(Sealing, RefusesSampledTamperingOfALargeFile) {
  store::Key key = test_key_bytes(6);
  Bytes sealed = *store::seal(key, noise(3 << 20, 12));
  std::mt19937 gen(5);
  // The borders of the layout: 0 and 11 are the ends of the nonce, 12 is the first byte of
  // ciphertext, size - 17 its last, and size - 16 and size - 1 the ends of the tag. The fixed seed
  // above makes the 24 further positions the same in every run.
  std::vector<std::size_t> positions = {0, 11, 12, 13, sealed.size() / 2, sealed.size() - 17, sealed.size() - 16,
                                        sealed.size() - 1};
  for (int i = 0; i < 24; ++i) positions.push_back(gen() % sealed.size());
  for (std::size_t at : positions) {
    sealed[at] ^= 0x20;
    EXPECT_FALSE(store::open(key, sealed).has_value()) << "byte " << at;
    // The same XOR a second time restores the byte, which saves copying 3 MiB for each position.
    // The successful open after the loop shows that everything was put back.
    sealed[at] ^= 0x20;
  }
  EXPECT_TRUE(store::open(key, sealed).has_value());
  Bytes shorter(sealed.begin(), sealed.end() - 1);
  EXPECT_FALSE(store::open(key, shorter).has_value());
}

}  // namespace
