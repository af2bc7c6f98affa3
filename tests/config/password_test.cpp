/*
 * Checks the password scrambling. EncryptText and DecryptText with a 16-bit key must undo each
 * other for every byte, every byte pair and random texts, and a different key must not give the
 * plain text back. ScrambledHex and PasswordFromHex must carry any byte string as lower-case hex,
 * read either case, and refuse malformed input.
 */
#include "config/password.h"

#include <gtest/gtest.h>

#include <random>

namespace tattlo {
namespace {

TEST(Password, HandComputedVectors) {
  // key 609 = 0x0261: first byte XOR 0x02; then k = ((609 + 0x43) * 27230 + 53652) mod 65536
  // = 0xB1CC, so the second byte is XORed with 0xB1.
  EXPECT_EQ(EncryptText("AA", kPasswordKey), "\x43\xF0");
  EXPECT_EQ(DecryptText("\x43\xF0", kPasswordKey), "AA");
  EXPECT_EQ(DecryptText("", kPasswordKey), "");
}

TEST(Password, DecryptUndoesScrambleForEveryByteAndKey) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // 0 and 65535 are the two ends of the key range, and 609 is the key of the hand-computed vector.
  for (std::uint16_t key : {std::uint16_t{0}, std::uint16_t{609}, std::uint16_t{65535}}) {
    SCOPED_TRACE(key);
    const std::string scrambled = EncryptText(all, key);
    ASSERT_EQ(scrambled.size(), all.size());
    EXPECT_EQ(DecryptText(scrambled, key), all);
    // Every plain byte at every position, with each possible preceding byte.
    for (int prev = 0; prev < 256; ++prev) {
      std::string pair = {static_cast<char>(prev), '\0'};
      for (int b = 0; b < 256; ++b) {
        pair[1] = static_cast<char>(b);
        ASSERT_EQ(DecryptText(EncryptText(pair, key), key), pair);
      }
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    // Lengths from 0 to 63, so the empty text is among the random ones.
    std::string text(rng() % 64, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    EXPECT_EQ(DecryptText(EncryptText(text, kPasswordKey), kPasswordKey), text);
  }
}

TEST(Password, AnotherKeyGivesOtherBytes) {
  const std::string scrambled = EncryptText("password", kPasswordKey);
  EXPECT_NE(DecryptText(scrambled, 610), "password");
  EXPECT_NE(scrambled, "password");
}

TEST(Password, HexFormHoldsEveryPassword) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = ScrambledHex(all);
  EXPECT_EQ(hex.size(), 2 * all.size());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(PasswordFromHex(hex), all);
  EXPECT_EQ(ScrambledHex("AA"), "43f0");  // the hand-computed vector above
  EXPECT_EQ(PasswordFromHex("43F0"), "AA");
  EXPECT_EQ(PasswordFromHex(""), "");
  // An odd length, a non-hex digit, an inner blank and a 0x prefix must each give nullopt and not
  // a partly decoded password.
  for (const char* bad : {"4", "43f", "4g", "43 f0", "0x43f0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(PasswordFromHex(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace tattlo
