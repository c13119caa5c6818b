// DES key schedule and block operation (FIPS 46).
//
// Each half of the block is kept rotated left by one bit, so that after a
// further rotation by four the eight six-bit inputs of the expansion sit in
// four byte-aligned groups of each of two words: S-boxes 1, 3, 5, 7 in one
// word, 2, 4, 6, 8 in the other. A round key is stored the same way, and the
// S-boxes are merged with the permutation P (and the one-bit rotation) into
// eight tables of 64 words, so a round is two XORs and eight lookups.
#include "des.h"

#include <array>
#include <cstddef>

namespace {

using Table64 = std::array<uint32_t, 64>;

// The standard's tables, bit positions numbered from 1 at the most
// significant end.
constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,  //
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,   //
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,  //
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Cumulative left rotation of C and D before each round.
constexpr uint8_t kRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S-boxes: row (outer input bits) by column (inner four bits).
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t RotateRight(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Output bit i of P is input bit kP[i].
constexpr uint32_t PermuteP(uint32_t in) {
  uint32_t out = 0;
  for (int i = 0; i < 32; ++i) {
    out |= ((in >> (32 - kP[i])) & 1u) << (31 - i);
  }
  return out;
}

// Entry x of table j: S-box j+1 on the six bits x (first bit most
// significant), placed in its nibble, through P, rotated like the halves.
constexpr Table64 MakeSpTable(int j) {
  Table64 table{};
  for (uint32_t x = 0; x < 64; ++x) {
    uint32_t row = ((x >> 4) & 2u) | (x & 1u);
    uint32_t column = (x >> 1) & 15u;
    uint32_t nibble = kS[j][row * 16 + column];
    table[x] = RotateLeft(PermuteP(nibble << (28 - 4 * j)), 1);
  }
  return table;
}

constexpr std::array<Table64, 8> MakeSpTables() {
  std::array<Table64, 8> tables{};
  for (int j = 0; j < 8; ++j) tables[j] = MakeSpTable(j);
  return tables;
}

constexpr std::array<Table64, 8> kSp = MakeSpTables();

// Process-wide schedule: two words per round, in the order of use.
uint32_t g_schedule[32];

uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Selects bits of value (width bits wide) by a 1-based position table.
uint64_t Select(uint64_t value, int width, const uint8_t* table, int count) {
  uint64_t out = 0;
  for (int i = 0; i < count; ++i) {
    out = (out << 1) | ((value >> (width - table[i])) & 1u);
  }
  return out;
}

uint32_t Rotate28(uint32_t half, unsigned n) {
  return ((half << n) | (half >> (28 - n))) & 0x0fffffffu;
}

// Swaps the bits of a selected by mask with the bits of b n places lower.
void SwapBits(uint32_t& a, uint32_t& b, unsigned n, uint32_t mask) {
  uint32_t t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// The initial permutation as word swaps; leaves both halves rotated left by one.
void InitialPermutation(uint32_t& left, uint32_t& right) {
  SwapBits(left, right, 4, 0x0f0f0f0fu);
  SwapBits(left, right, 16, 0x0000ffffu);
  SwapBits(right, left, 2, 0x33333333u);
  SwapBits(right, left, 8, 0x00ff00ffu);
  SwapBits(left, right, 1, 0x55555555u);
  left = RotateLeft(left, 1);
  right = RotateLeft(right, 1);
}

// Exactly undoes InitialPermutation.
void FinalPermutation(uint32_t& left, uint32_t& right) {
  left = RotateRight(left, 1);
  right = RotateRight(right, 1);
  SwapBits(left, right, 1, 0x55555555u);
  SwapBits(right, left, 8, 0x00ff00ffu);
  SwapBits(right, left, 2, 0x33333333u);
  SwapBits(left, right, 16, 0x0000ffffu);
  SwapBits(left, right, 4, 0x0f0f0f0fu);
}

uint32_t RoundFunction(uint32_t half, const uint32_t* key) {
  uint32_t odd = RotateRight(half, 4) ^ key[0];  // S-boxes 1, 3, 5, 7
  uint32_t even = half ^ key[1];                 // S-boxes 2, 4, 6, 8
  return kSp[0][(odd >> 24) & 63] | kSp[2][(odd >> 16) & 63] | kSp[4][(odd >> 8) & 63] |
         kSp[6][odd & 63] | kSp[1][(even >> 24) & 63] | kSp[3][(even >> 16) & 63] |
         kSp[5][(even >> 8) & 63] | kSp[7][even & 63];
}

// The 48 bits of one round key as the two words the round function uses.
void PackRoundKey(uint64_t bits48, uint32_t* out) {
  uint32_t group[8];
  for (int j = 0; j < 8; ++j) group[j] = static_cast<uint32_t>(bits48 >> (42 - 6 * j)) & 63u;
  out[0] = (group[0] << 24) | (group[2] << 16) | (group[4] << 8) | group[6];
  out[1] = (group[1] << 24) | (group[3] << 16) | (group[5] << 8) | group[7];
}

}  // namespace

void DesSetKey(const uint8_t key[8], int16_t direction) {
  uint64_t k = (uint64_t{LoadBigEndian(key)} << 32) | LoadBigEndian(key + 4);
  uint64_t cd = Select(k, 64, kPc1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28);
  uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffffu;
  for (int round = 0; round < 16; ++round) {
    uint64_t rotated = (uint64_t{Rotate28(c, kRotations[round])} << 28) | Rotate28(d, kRotations[round]);
    int place = direction == kDesDecrypt ? 15 - round : round;
    PackRoundKey(Select(rotated, 56, kPc2, 48), &g_schedule[2 * place]);
  }
}

void DesBlock(const uint8_t in[8], uint8_t out[8]) {
  uint32_t left = LoadBigEndian(in);
  uint32_t right = LoadBigEndian(in + 4);
  InitialPermutation(left, right);
  for (int round = 0; round < 16; round += 2) {
    left ^= RoundFunction(right, &g_schedule[2 * round]);
    right ^= RoundFunction(left, &g_schedule[2 * round + 2]);
  }
  // The last round does not exchange the halves: the output is R16 L16.
  FinalPermutation(right, left);
  StoreBigEndian(right, out);
  StoreBigEndian(left, out + 4);
}
