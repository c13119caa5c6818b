// The published DES known-answer tables (NIST SP 800-17, as in the CAVP
// TECB files): each pair is checked by encrypting and by decrypting.
#include <gtest/gtest.h>

#include <cstdint>

#include "des.h"

namespace {

// Each table row is checked as a 64-bit key, plaintext and ciphertext, encrypting one and
// decrypting the other. The tests build a Vector per row: two of the tables hold ciphertexts only,
// and there the key or plaintext is worked out from the row's index. ExpectBothWays passes the
// Vector to Run once per direction, and Run turns the numbers into bytes, sets the key, transforms
// one block and turns the result back into a number. DesBlock is given no key, so it relies on
// what the last DesSetKey left behind; the two calls must stay in that order.
struct Vector {
  uint64_t key;
  uint64_t plain;
  uint64_t cipher;
};

// Writes the most significant byte first: i = 0 shifts by 56 and i = 7 by 0, so 0x0123456789abcdef
// becomes 01 23 45 67 89 ab cd ef. The tables are written in this order, so a change here would
// break every row at once.
void ToBytes(uint64_t v, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The inverse of ToBytes. Each step moves the earlier bytes up by eight bits and puts the next one
// at the bottom, so after eight steps in[0] is the top byte. v must be 64 bits wide to hold them
// all.
uint64_t FromBytes(const uint8_t in[8]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return v;
}

// The key, the direction and the block are all arguments, and the byte arrays are local, so the
// rows can run in any order.
uint64_t Run(uint64_t key, int16_t direction, uint64_t block) {
  uint8_t k[8], b[8];
  ToBytes(key, k);
  ToBytes(block, b);
  // Set again on every call, because the call before usually ran in the other direction or under
  // another key.
  DesSetKey(k, direction);
  // Input and output are the same array, so the tests also require that a block can be transformed
  // in place.
  DesBlock(b, b);
  return FromBytes(b);
}

// Decryption starts from the table's ciphertext, not from what the first call returned, so each
// direction is judged alone. A plain round trip would also pass for a wrong cipher whose two
// directions merely undo each other. EXPECT rather than ASSERT lets the second check run when the
// first fails.
void ExpectBothWays(const Vector& v) {
  EXPECT_EQ(Run(v.key, kDesEncrypt, v.plain), v.cipher)
      << std::hex << "encrypt key " << v.key << " plaintext " << v.plain;
  EXPECT_EQ(Run(v.key, kDesDecrypt, v.cipher), v.plain)
      << std::hex << "decrypt key " << v.key << " ciphertext " << v.cipher;
}

// With all key bits clear the sixteen round keys are all zero, so encrypting and decrypting are
// the same operation. InversePermutation depends on this and would fail with an ordinary key.
constexpr uint64_t kZeroKey = 0x0101010101010101;  // all 56 key bits clear, odd parity

// Variable plaintext: key kZeroKey, plaintext with only bit i set (from the
// most significant bit), ciphertext below.
constexpr uint64_t kVariablePlaintext[64] = {
    0x95f8a5e5dd31d900, 0xdd7f121ca5015619, 0x2e8653104f3834ea, 0x4bd388ff6cd81d4f,
    0x20b9e767b2fb1456, 0x55579380d77138ef, 0x6cc5defaaf04512f, 0x0d9f279ba5d87260,
    0xd9031b0271bd5a0a, 0x424250b37c3dd951, 0xb8061b7ecd9a21e5, 0xf15d0f286b65bd28,
    0xadd0cc8d6e5deba1, 0xe6d5f82752ad63d1, 0xecbfe3bd3f591a5e, 0xf356834379d165cd,
    0x2b9f982f20037fa9, 0x889de068a16f0be6, 0xe19e275d846a1298, 0x329a8ed523d71aec,
    0xe7fce22557d23c97, 0x12a9f5817ff2d65d, 0xa484c3ad38dc9c19, 0xfbe00a8a1ef8ad72,
    0x750d079407521363, 0x64feed9c724c2faf, 0xf02b263b328e2b60, 0x9d64555a9a10b852,
    0xd106ff0bed5255d7, 0xe1652c6b138c64a5, 0xe428581186ec8f46, 0xaeb5f5ede22d1a36,
    0xe943d7568aec0c5c, 0xdf98c8276f54b04b, 0xb160e4680f6c696f, 0xfa0752b07d9c4ab8,
    0xca3a2b036dbc8502, 0x5e0905517bb59bcf, 0x814eeb3b91d90726, 0x4d49db1532919c9f,
    0x25eb5fc3f8cf0621, 0xab6a20c0620d1c6f, 0x79e90dbc98f92cca, 0x866ecedd8072bb0e,
    0x8b54536f2f3e64a8, 0xea51d3975595b86b, 0xcaffc6ac4542de31, 0x8dd45a2ddf90796c,
    0x1029d55e880ec2d0, 0x5d86cb23639dbea9, 0x1d1ca853ae7c0c5f, 0xce332329248f3228,
    0x8405d1abe24fb942, 0xe643d78090ca4207, 0x48221b9937748a23, 0xdd7c0bbd61fafd54,
    0x2fbc291a570db5c4, 0xe07c30d7e4e26e12, 0x0953e2258e8e90a1, 0x5b711bc4ceebf2ee,
    0xcc083f1e6d9e85f6, 0xd2fd8867d50d2dfe, 0x06e7ea22ce92708f, 0x166b40b44aba4bd6};

// Variable key: plaintext 0, key with only key bit i set (parity bits of the
// other bytes set), ciphertext below.
constexpr uint64_t kVariableKey[56] = {
    0x95a8d72813daa94d, 0x0eec1487dd8c26d5, 0x7ad16ffb79c45926, 0xd3746294ca6a6cf3,
    0x809f5f873c1fd761, 0xc02faffec989d1fc, 0x4615aa1d33e72f10, 0x2055123350c00858,
    0xdf3b99d6577397c8, 0x31fe17369b5288c9, 0xdfdd3cc64dae1642, 0x178c83ce2b399d94,
    0x50f636324a9b7f80, 0xa8468ee3bc18f06d, 0xa2dc9e92fd3cde92, 0xcac09f797d031287,
    0x90ba680b22aeb525, 0xce7a24f350e280b6, 0x882bff0aa01a0b87, 0x25610288924511c2,
    0xc71516c29c75d170, 0x5199c29a52c9f059, 0xc22f0a294a71f29f, 0xee371483714c02ea,
    0xa81fbd448f9e522f, 0x4f644c92e192dfed, 0x1afa9a66a6df92ae, 0xb3c1cc715cb879d8,
    0x19d032e64ab0bd8b, 0x3cfaa7a7dc8720dc, 0xb7265f7f447ac6f3, 0x9db73b3c0d163f54,
    0x8181b65babf4a975, 0x93c9b64042eaa240, 0x5570530829705592, 0x8638809e878787a0,
    0x41b9a79af79ac208, 0x7a9be42f2009a892, 0x29038d56ba6d2745, 0x5495c6abf1e5df51,
    0xae13dbd561488933, 0x024d1ffa8904e389, 0xd1399712f99bf02e, 0x14c1d7c1cffec79e,
    0x1de5279dae3bed6f, 0xe941a33f85501303, 0xda99dbbc9a03f379, 0xb7fc92f91d8e92e9,
    0xae8e5caa3ca04e85, 0x9cc62df43b6eed74, 0xd863dbb5c59a91a0, 0xa1ab2190545b91d7,
    0x0875041e64c570f7, 0x5a594528bebef1cc, 0xfcdb3291de21f0c0, 0x869efd7f9f265a09};

// Permutation operation: plaintext 0.
constexpr Vector kPermutation[32] = {
    {0x1046913489980131, 0, 0x88d55e54f54c97b4}, {0x1007103489988020, 0, 0x0c0cc00c83ea48fd},
    {0x10071034c8980120, 0, 0x83bc8ef3a6570183}, {0x1046103489988020, 0, 0xdf725dcad94ea2e9},
    {0x1086911519190101, 0, 0xe652b53b550be8b0}, {0x1086911519580101, 0, 0xaf527120c485cbb0},
    {0x5107b01519580101, 0, 0x0f04ce393db926d5}, {0x1007b01519190101, 0, 0xc9f00ffc74079067},
    {0x3107915498080101, 0, 0x7cfd82a593252b4e}, {0x3107919498080101, 0, 0xcb49a2f9e91363e3},
    {0x10079115b9080140, 0, 0x00b588be70d23f56}, {0x3107911598080140, 0, 0x406a9a6ab43399ae},
    {0x1007d01589980101, 0, 0x6cb773611dca9ada}, {0x9107911589980101, 0, 0x67fd21c17dbb5d70},
    {0x9107d01589190101, 0, 0x9592cb4110430787}, {0x1007d01598980120, 0, 0xa6b7ff68a318ddd3},
    {0x1007940498190101, 0, 0x4d102196c914ca16}, {0x0107910491190401, 0, 0x2dfa9f4573594965},
    {0x0107910491190101, 0, 0xb46604816c0e0774}, {0x0107940491190401, 0, 0x6e7e6221a4f34e87},
    {0x19079210981a0101, 0, 0xaa85e74643233199}, {0x1007911998190801, 0, 0x2e5a19db4d1962d6},
    {0x10079119981a0801, 0, 0x23a866a809d30894}, {0x1007921098190101, 0, 0xd812d961f017d320},
    {0x100791159819010b, 0, 0x055605816e58608f}, {0x1004801598190101, 0, 0xabd88e8b1b7716f1},
    {0x1004801598190102, 0, 0x537ac95be69da1e1}, {0x1004801598190108, 0, 0xaed0f6ae3c25cdd8},
    {0x1002911498100104, 0, 0xb3e35a5ee53e7b8d}, {0x1002911598190104, 0, 0x61c79c71921a2ef8},
    {0x1002911598100201, 0, 0xe2f5728f0995013c}, {0x1002911698100101, 0, 0x1aeac39a61f0a464}};

// Substitution table test.
constexpr Vector kSubstitution[19] = {
    {0x7ca110454a1a6e57, 0x01a1d6d039776742, 0x690f5b0d9a26939b},
    {0x0131d9619dc1376e, 0x5cd54ca83def57da, 0x7a389d10354bd271},
    {0x07a1133e4a0b2686, 0x0248d43806f67172, 0x868ebb51cab4599a},
    {0x3849674c2602319e, 0x51454b582ddf440a, 0x7178876e01f19b2a},
    {0x04b915ba43feb5b6, 0x42fd443059577fa2, 0xaf37fb421f8c4095},
    {0x0113b970fd34f2ce, 0x059b5e0851cf143a, 0x86a560f10ec6d85b},
    {0x0170f175468fb5e6, 0x0756d8e0774761d2, 0x0cd3da020021dc09},
    {0x43297fad38e373fe, 0x762514b829bf486a, 0xea676b2cb7db2b7a},
    {0x07a7137045da2a16, 0x3bdd119049372802, 0xdfd64a815caf1a0f},
    {0x04689104c2fd3b2f, 0x26955f6835af609a, 0x5c513c9c4886c088},
    {0x37d06bb516cb7546, 0x164d5e404f275232, 0x0a2aeeae3ff4ab77},
    {0x1f08260d1ac2465e, 0x6b056e18759f5cca, 0xef1bf03e5dfa575a},
    {0x584023641aba6176, 0x004bd6ef09176062, 0x88bf0db6d70dee56},
    {0x025816164629b007, 0x480d39006ee762f2, 0xa1f9915541020b56},
    {0x49793ebc79b3258f, 0x437540c8698f3cfa, 0x6fbf1cafcffd0556},
    {0x4fb05e1515ab73a7, 0x072d43a077075292, 0x2f22e49bab7ca1ac},
    {0x49e95d6d4ca229bf, 0x02fe55778117f12a, 0x5a6b612cc26cce4a},
    {0x018310dc409b26d6, 0x1d9d5c5018f728c2, 0x5f4c038ed12b2e41},
    {0x1c587f1c13924fef, 0x305532286d6f295a, 0x63fac0d034d9f793}};

TEST(DesKnownAnswer, VariablePlaintext) {
  for (int i = 0; i < 64; ++i) {
    // Adds the index to any failure message, which is the quickest way back to the table entry.
    SCOPED_TRACE(i);
    // i = 0 gives 0x8000000000000000 and i = 63 gives 1. The one has to be a uint64_t, since
    // shifting a plain int by up to 63 places is undefined.
    ExpectBothWays({kZeroKey, uint64_t{1} << (63 - i), kVariablePlaintext[i]});
  }
}

// The inverse-permutation table is the variable-plaintext table read the
// other way: under this key, encrypting each ciphertext gives back the
// single-bit plaintext.
TEST(DesKnownAnswer, InversePermutation) {
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    // The same table with plaintext and ciphertext exchanged: row 0 encrypts 0x95f8a5e5dd31d900
    // and expects 0x8000000000000000.
    ExpectBothWays({kZeroKey, kVariablePlaintext[i], uint64_t{1} << (63 - i)});
  }
}

// Key bit i (0 to 55) is bit 6 - i % 7 of byte i / 7 counted from the most
// significant end; every byte keeps its parity bit set except where the key
// bit already makes the parity odd.
uint64_t VariableKey(int i) {
  uint64_t key = 0;
  for (int byte = 0; byte < 8; ++byte) {
    // For i = 10 the chosen byte is 1 and its value 0x80 >> 3 = 0x10, giving the key
    // 0x0110010101010101. The shift is at most 6, so the value never falls below 0x02 and the key
    // bit cannot land on the parity bit.
    uint64_t value = byte == i / 7 ? 0x80u >> (i % 7) : 0x01u;
    // value is already 64 bits wide, so byte 0 can be shifted up by 56 without losing bits.
    key |= value << (56 - 8 * byte);
  }
  return key;
}

TEST(DesKnownAnswer, VariableKey) {
  // Checks the helper before the table uses it, so that a wrong key is not mistaken for a wrong
  // cipher. The samples are the first bit, the first bit of the second byte (7 / 7 = 1, shift 0)
  // and the last bit (55 / 7 = 7, 0x80 >> 6 = 0x02).
  EXPECT_EQ(VariableKey(0), 0x8001010101010101u);
  EXPECT_EQ(VariableKey(7), 0x0180010101010101u);
  EXPECT_EQ(VariableKey(55), 0x0101010101010102u);
  for (int i = 0; i < 56; ++i) {
    SCOPED_TRACE(i);
    ExpectBothWays({VariableKey(i), 0, kVariableKey[i]});
  }
}

TEST(DesKnownAnswer, PermutationOperation) {
  // No index is traced here: the failure message prints the key, and no key occurs twice in this
  // table.
  for (const Vector& v : kPermutation) ExpectBothWays(v);
}

TEST(DesKnownAnswer, SubstitutionTable) {
  for (const Vector& v : kSubstitution) ExpectBothWays(v);
}

}  // namespace
