/*
 * Pins down the text form of a store key: 32 bytes written as 64 lower-case hex digits. New keys
 * are parsed and then written back by a small hex loop in the test itself, so the round trip does
 * not rest on a writer from the store. A table then fixes which odd texts still give a key. Text
 * is read in two-character windows, bad windows are skipped, and a key comes out only when exactly
 * 32 bytes were gathered.
 */
#include "store/key.hpp"
#include "parsed_key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const std::string digits64 = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";

store::Key expected_digits64() {
  store::Key k{};
  // Byte i comes from digits 2i and 2i + 1: for i = 1 that is "11", read in base 16 as 17.
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(std::stoi(digits64.substr(2 * i, 2), nullptr, 16));
  return k;
}

TEST(Key, NewKeysAre64LowerCaseHexAndRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto text = store::new_key();
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), 64u);
    for (char c : *text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *text;
    auto key = storetest::parsed_key(*text);
    ASSERT_TRUE(key);
    static const char* hex = "0123456789abcdef";
    std::string back;
    for (auto b : *key) {
      back.push_back(hex[b >> 4]);
      back.push_back(hex[b & 15]);
    }
    EXPECT_EQ(back, *text);
    seen.insert(*text);
  }
  // A set drops repeats, so 50 entries mean that no two of the 50 keys were the same.
  EXPECT_EQ(seen.size(), 50u);
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Key, ParseTable) {
  struct Case {
    std::string text;
    bool gives_key;
    const char* why;
  };
  const Case cases[] = {
      {digits64, true, "64 lower-case digits"},
      {upper(digits64), true, "upper case reads the same"},
      {digits64.substr(0, 62), false, "31 bytes"},
      {digits64 + "ab", false, "33 bytes"},
      {digits64.substr(0, 63), false, "the last, half window is skipped"},
      {"zz" + digits64, true, "a bad window is skipped, not an error"},
      {"", false, "empty"},
      {"xyz", false, "short text"},
      {digits64.substr(0, 62) + "+a", true, "a plus sign and one digit give one byte"},
      {digits64.substr(0, 62) + "-a", false, "a minus sign is no byte"},
      {digits64.substr(0, 62) + "\xC3\xA9", false, "a non-ASCII window is skipped"},
      {"\xC3\xA9" + digits64, true, "a two-byte letter forms a window of its own"},
      {"a\xC3\xA9" "b" + digits64, true, "windows that split a character are skipped"},
  };
  for (const auto& c : cases) {
    auto key = storetest::parsed_key(c.text);
    EXPECT_EQ(key.has_value(), c.gives_key) << c.why;
  }
  EXPECT_EQ(storetest::parsed_key(upper(digits64)), expected_digits64());
  EXPECT_EQ(storetest::parsed_key("zz" + digits64), expected_digits64());
  auto plus = storetest::parsed_key(digits64.substr(0, 62) + "+a");
  ASSERT_TRUE(plus);
  // The 62 digits before it fill bytes 0 to 30, so "+a" lands in byte 31 as 0x0a, which is 10.
  EXPECT_EQ((*plus)[31], 10);
}

}  // namespace
