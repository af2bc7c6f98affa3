// SHA-256 of any bytes: the digest of the fast implementation equals that of a plain
// textbook one kept here (padded copy, full 64-word schedule, no unrolling).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "text/sha256.h"

namespace {

// Callers pass n between 2 and 25, so neither shift is by 0 or 32.
std::uint32_t RotateRight(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Pads a copy of the input, compresses each 64-byte block into eight state words, and prints them
// as 64 lowercase hex digits.
std::string ReferenceSha256(std::string_view data) {
  // The SHA-256 round constants, one per round t.
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  // The SHA-256 initial state, updated after each block.
  std::uint32_t hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> message(data.begin(), data.end());
  // The bit length is 64-bit and is appended big-endian after the padding.
  const std::uint64_t bit_length = std::uint64_t{data.size()} * 8;
  // Padding is 0x80, then zeros to 56 mod 64, then 8 length bytes. A 3-byte input gives 4, then
  // 56, then 64 bytes: one block. A 56-byte input gives 57, then 120, then 128 bytes: two blocks.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back((bit_length >> shift) & 0xff);

  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[64];
    // The first 16 schedule words are big-endian reads of the block.
    for (int t = 0; t < 16; ++t) {
      w[t] = 0;
      for (int j = 0; j < 4; ++j) w[t] = (w[t] << 8) | message[block + 4 * t + j];
    }
    // The other 48 words expand from words 2, 7, 15 and 16 places back.
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 =
          RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 =
          RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = hash[i];
    // v[0..7] are the working words a to h. Every value a round needs is computed before the shift
    // overwrites them.
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t big_s1 =
          RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
      const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + big_s1 + choose + k[t] + w[t];
      const std::uint32_t big_s0 =
          RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // After the shift, v[4] holds the old d, so adding t1 gives the new e; v[0] then becomes the
      // new a.
      for (int i = 7; i > 0; --i) v[i] = v[i - 1];
      v[4] += t1;
      v[0] = t1 + big_s0 + majority;
    }
    // The block's result is added into the running state.
    for (int i = 0; i < 8; ++i) hash[i] += v[i];
  }
  std::string hex;
  char word[9];
  for (const std::uint32_t h : hash) {
    // %08x keeps leading zeros, so each word gives exactly 8 digits; the 9th byte holds the
    // terminator.
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(h));
    hex += word;
  }
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The two must agree for every input, including the empty one.
  FUZZ_CHECK(tattlo::Sha256Hex(text) == ReferenceSha256(text));
  return 0;
}
