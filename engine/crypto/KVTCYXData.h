#pragma once
// KVTCYXData: the constant tables of the block ciphers: Blowfish's initial
// P-array and S-boxes (digits of pi), the Rijndael S-boxes and combined
// round tables, the Square tables, the Twofish permutations and MDS tables,
// and the DES S-box/permutation tables. All are built at compile time from
// their published definitions (except the digits of pi, which are data) and
// never change.
// Thread safety: immutable.
#include <array>
#include <cstdint>

namespace kvt::cyx_data {

using ByteTable = std::array<std::uint8_t, 256>;
using WordTables = std::array<std::array<std::uint32_t, 256>, 4>;

// Blowfish: P-array (18 words) followed by S-boxes 0..3 (256 words each).
extern const std::array<std::uint32_t, 1042> kBlowfishInit;

// Rijndael (AES), words big-endian (first state byte most significant).
// Te0[x] = (2s, s, s, 3s) for s = S[x]; Td0[x] = (14t, 9t, 13t, 11t) for
// t = InvS[x]; table k is table 0 rotated right by 8k bits.
extern const ByteTable kAesSBox;
extern const ByteTable kAesInvSBox;
extern const WordTables kAesTe;
extern const WordTables kAesTd;

// Square, rows as little-endian words. Te[k][x] is column k of theta times
// S[x] (theta's coefficients 2, 1, 1, 3 rotated), Td[k][x] the same for
// theta's inverse (14, 9, 13, 11) and the inverse S-box.
extern const ByteTable kSquareSBox;
extern const ByteTable kSquareInvSBox;
extern const WordTables kSquareTe;
extern const WordTables kSquareTd;

// Twofish: the fixed permutations q0, q1 and the MDS matrix products
// kTwofishMds[j][x] = column j of MDS times x, as a little-endian word.
extern const std::array<ByteTable, 2> kTwofishQ;
extern const WordTables kTwofishMds;

// DES: kDesSP[j][x] = the permutation P applied to S-box j+1's output for
// the 6-bit input x, placed at that S-box's four output bits.
extern const std::array<std::array<std::uint32_t, 64>, 8> kDesSP;

}  // namespace kvt::cyx_data
