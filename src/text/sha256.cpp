/*
 * Computes the SHA-256 digest of a byte string in one call and returns it as lower-case hex.
 * Sha256Hex passes every whole 64-byte block of the input to CompressBlocks. It then pads the
 * remaining bytes with the 0x80 marker and the length in bits into one or two more blocks, and
 * writes the eight state words out as 64 hex digits. CompressBlocks loads each block as sixteen
 * big-endian words and runs 64 rounds through macros that rotate variable names instead of moving
 * values. It adds the result back into the state, and keeps the message schedule in a 16-word ring
 * that is refilled eight words at a time just before the rounds that read them.
 */
#include "text/sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tattlo {
namespace {

using State = std::array<std::uint32_t, 8>;

// One constant per round, read by index i in the round macro.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call starts from this state; nothing carries over between digests.
constexpr State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1..31 because a shift by 32 is undefined; every call here uses 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t LoadBigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// One round with the working variables passed by name, so that the eight-way rotation of
// the variables costs no moves: the caller rotates the argument order instead.
#define TATTLO_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                             \
  do {                                                                                             \
    const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + \
                             kRoundConstants[i] + w[(i)&15];                                       \
    const std::uint32_t t2 =                                                                       \
        (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));                  \
    d += t1;                                                                                       \
    h = t1 + t2;                                                                                   \
  } while (false)

// The message schedule kept as a ring of 16 words: word i+16 replaces word i.
#define TATTLO_SHA256_EXPAND(i)                                                    \
  do {                                                                             \
    const std::uint32_t w15 = w[((i) + 1) & 15];                                   \
    const std::uint32_t w2 = w[((i) + 14) & 15];                                   \
    w[(i)&15] += (Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3)) + w[((i) + 9) & 15] + \
                 (Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10));                       \
  } while (false)

// A round leaves the new a in h and the new e in d. Passing h as the next round's a shifts every
// name one place, so after eight rounds the names are back where they started and the block loop
// needs no moves.
#define TATTLO_SHA256_EIGHT_ROUNDS(i)                     \
  do {                                                    \
    TATTLO_SHA256_ROUND(a, b, c, d, e, f, g, h, (i) + 0); \
    TATTLO_SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1); \
    TATTLO_SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2); \
    TATTLO_SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3); \
    TATTLO_SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4); \
    TATTLO_SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5); \
    TATTLO_SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6); \
    TATTLO_SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7); \
  } while (false)

// The order matters: for i = 16, slot 0 gains terms from words 1, 9 and 14, and for k of 2 or more
// word i + k reads word i + k - 2, which was written two steps earlier in the same group.
#define TATTLO_SHA256_EXPAND_EIGHT(i) \
  do {                                \
    TATTLO_SHA256_EXPAND((i) + 0);    \
    TATTLO_SHA256_EXPAND((i) + 1);    \
    TATTLO_SHA256_EXPAND((i) + 2);    \
    TATTLO_SHA256_EXPAND((i) + 3);    \
    TATTLO_SHA256_EXPAND((i) + 4);    \
    TATTLO_SHA256_EXPAND((i) + 5);    \
    TATTLO_SHA256_EXPAND((i) + 6);    \
    TATTLO_SHA256_EXPAND((i) + 7);    \
  } while (false)

// Compresses `count` 64-byte blocks starting at `blocks` into `state`.
void CompressBlocks(State& state, const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[16];
    // Words are read high byte first, as SHA-256 defines them.
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(blocks + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Rounds 0 to 15 use the loaded words as they are.
    TATTLO_SHA256_EIGHT_ROUNDS(0);
    TATTLO_SHA256_EIGHT_ROUNDS(8);
    // i takes 16, 32 and 48, and each pass runs 16 rounds, 64 in all. Each group of eight words is
    // expanded just before the rounds that read it, because expanding overwrites the ring slot of
    // the word from 16 steps back.
    for (int i = 16; i < 64; i += 16) {
      TATTLO_SHA256_EXPAND_EIGHT(i);
      TATTLO_SHA256_EIGHT_ROUNDS(i);
      TATTLO_SHA256_EXPAND_EIGHT(i + 8);
      TATTLO_SHA256_EIGHT_ROUNDS(i + 8);
    }
    // The block's result is added to the state word by word, modulo 2^32.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef TATTLO_SHA256_EXPAND_EIGHT
#undef TATTLO_SHA256_EIGHT_ROUNDS
#undef TATTLO_SHA256_EXPAND
#undef TATTLO_SHA256_ROUND

}  // namespace

std::string Sha256Hex(std::string_view data) {
  State state = kInitialState;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 64;
  CompressBlocks(state, bytes, whole);

  // The tail, the 0x80 marker and the length in bits fill one block, or two when fewer
  // than nine bytes are left after the tail.
  unsigned char last[128] = {};
  const std::size_t tail = data.size() % 64;
  // The guard skips the copy for an empty tail; the bytes after the marker stay zero from the
  // initializer.
  if (tail > 0) std::memcpy(last, bytes + whole * 64, tail);
  last[tail] = 0x80;
  // With 55 bytes the marker lands at 55 and the length at 56..63, one block. With 56 bytes the
  // marker lands at 56 and the length at 120..127, two blocks. Empty data puts the marker at 0 and
  // uses one block.
  const std::size_t last_size = tail < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The bit length is stored big-endian in the last eight bytes, its lowest byte at last_size - 1.
  for (int i = 0; i < 8; ++i) last[last_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  CompressBlocks(state, last, last_size / 64);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (std::size_t i = 0; i < 8; ++i) {
    // Each word gives eight digits, top nibble first, so the first character is the high nibble of
    // word 0.
    for (std::size_t j = 0; j < 8; ++j) hex[8 * i + j] = kHex[(state[i] >> (28 - 4 * j)) & 15];
  }
  return hex;
}

}  // namespace tattlo
