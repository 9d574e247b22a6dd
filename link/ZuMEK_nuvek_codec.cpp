// Battery-tag image codec of TZuMEK: the 256-byte EEPROM image of a NuVEK
// tag, unscrambled, checked and voted into NuVEKdataContentDecoded, and a
// decoded view encoded into a fresh image.
//
// Image (offsets 0-based; DataArray / DataDecoded hold byte k at index k,
// i.e. at 1-based position k + 1). Offsets 0..207 are scrambled on the tag
// (logger_protocol.h), 208..255 are plain; multi-byte values little-endian.
//  off  size  field                                   check
//    0   27   static block                            8-bit sum at 27
//   28    4   filler (random 0..254)
//   32   27   backup copy of the static block         8-bit sum at 59
//   60    4   filler
//   64   60   battery name, 30 UTF-16 characters      16-bit sum at 124
//  126   60   owner, 30 UTF-16 characters             16-bit sum at 186
//  188   20   filler
//  208    2   cycle counter 1                         8-bit sum at 210
//  211    2   cycle counter 2                         8-bit sum at 213
//  214    2   cycle counter 3                         8-bit sum at 216
//  217    7   filler
//  224    8   identity timestamp 2 (date-time double) 8-bit sum at 232
//  233    7   filler
//  240    8   identity timestamp 1                    8-bit sum at 248
//  249    7   filler
// Static block: 0 HWversion (only 10 is valid), 1 BATtype, 2 BATcapacity (16),
// 4 CellsInSeries, 5 CellsParallel, 6 ChargeCurrent (16), 8 DischargeCurrent
// (16), 10 Flags (8), 11 Charged, 13 Discharged, 15 ChargedMax, 17
// DischargedMax (16 each), 19 UsedSinceDateTime (double).
// A reader never fails: what does not check out shows in the validity flags.
#include <algorithm>

#include "link/ZuMEK_unit.h"
#include "link/le_bytes.h"

namespace logger {
namespace {

constexpr std::size_t kImageSize = 256;
constexpr std::size_t kScrambledEnd = 208;  // offsets below are scrambled
constexpr std::size_t kStaticOff = 0, kBackupOff = 32, kStaticSize = 27;
constexpr std::size_t kNameOff = 64, kOwnerOff = 126, kTextChars = 30;
constexpr std::size_t kCounterOff[3] = {208, 211, 214};
constexpr std::size_t kStampOff[2] = {240, 224};  // timestamp 1, timestamp 2
constexpr std::uint8_t kLayoutVersion = 10;
static_assert(kNameOff + 2 * kTextChars + 2 == kOwnerOff);
static_assert(kOwnerOff + 2 * kTextChars + 2 <= kScrambledEnd);

std::uint8_t sum8(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
  return s;
}

// The scrambling term of 1-based position p: (m * p) mod 256 plus the stored
// byte d positions earlier when there is one.
std::uint8_t scramble_term(const std::uint8_t* stored, std::size_t p) {
  auto t = static_cast<std::uint8_t>((NuvekScrambleMultiplier * p) & 0xFF);
  if (p > NuvekScrambleDistance) t = static_cast<std::uint8_t>(t + stored[p - 1 - NuvekScrambleDistance]);
  return t;
}

// Reads a 30-character text and its 16-bit sum; the text keeps the non-zero
// characters in order.
bool read_text(const std::uint8_t* image, std::size_t off, std::u16string& text) {
  std::uint16_t sum = 0;
  std::u16string chars;
  for (std::size_t i = 0; i < kTextChars; ++i) {
    const std::uint16_t c = le_u16(image + off + 2 * i);
    sum = static_cast<std::uint16_t>(sum + c);
    if (c != 0) chars += static_cast<char16_t>(c);
  }
  if (sum != le_u16(image + off + 2 * kTextChars)) return false;
  text = std::move(chars);
  return true;
}

void write_text(std::uint8_t* image, std::size_t off, const std::u16string& text) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kTextChars; ++i) {
    const std::uint16_t c = i < text.size() ? text[i] : 0;
    put_le_u16(image + off + 2 * i, c);
    sum = static_cast<std::uint16_t>(sum + c);
  }
  put_le_u16(image + off + 2 * kTextChars, sum);
}

void read_static(const std::uint8_t* b, TKesuNuVEKstruct& v) {
  v.HWversion = b[0];
  v.BATtype = b[1];
  v.BATcapacity = le_u16(b + 2);
  v.CellsInSeries = b[4];
  v.CellsParallel = b[5];
  v.ChargeCurrent = le_u16(b + 6);
  v.DischargeCurrent = le_u16(b + 8);
  v.Flags = b[10];
  v.Charged = le_u16(b + 11);
  v.Discharged = le_u16(b + 13);
  v.ChargedMax = le_u16(b + 15);
  v.DischargedMax = le_u16(b + 17);
  v.UsedSinceDateTime = le_f64(b + 19);
}

bool static_block_valid(const std::uint8_t* b) {
  return b[0] == kLayoutVersion && sum8(b, kStaticSize) == b[kStaticSize];
}

}  // namespace

bool TZuMEK::ReadNuvekIdDateTime(int Which, double& Value) {
  const std::uint8_t* p = NuVEKeepromData.DataArray.data() + kStampOff[Which == 2 ? 1 : 0];
  if (sum8(p, 8) != p[8]) {
    Value = platform_.Now();
    return false;
  }
  Value = le_f64(p);
  return true;
}

bool TZuMEK::ReadNuvekCycleCount(int Which, std::uint16_t& Value) const {
  const std::uint8_t* p = NuVEKeepromData.DataArray.data() + kCounterOff[std::clamp(Which, 1, 3) - 1];
  if (sum8(p, 2) != p[2]) {
    Value = 0;
    return false;
  }
  Value = le_u16(p);
  return true;
}

void TZuMEK::WriteNuvekIdDateTime(int Which, double Value) {
  std::uint8_t* p = NuVEKeepromData.DataArray.data() + kStampOff[Which == 2 ? 1 : 0];
  put_le_f64(p, Value);
  p[8] = sum8(p, 8);
}

void TZuMEK::WriteNuvekCycleCount(int Which, std::uint16_t Value) {
  std::uint8_t* p = NuVEKeepromData.DataArray.data() + kCounterOff[std::clamp(Which, 1, 3) - 1];
  put_le_u16(p, Value);
  p[2] = sum8(p, 2);
}

ZUMEK_UNIT_RET_VAL TZuMEK::DecodeNuvekData() {
  auto& raw = NuVEKeepromData.DataArray;
  auto& plain = NuVEKeepromData.DataDecoded;
  for (std::size_t p = 1; p <= kScrambledEnd; ++p) {
    plain[p - 1] = static_cast<std::uint8_t>(raw[p - 1] + scramble_term(raw.data(), p));
  }
  std::copy(raw.begin() + kScrambledEnd, raw.begin() + kImageSize, plain.begin() + kScrambledEnd);

  auto& v = NuVEKdataContentDecoded;
  // Everything a broken tag must not inherit from the tag read before it is
  // reset, the charge counters included.
  v.HWversion = v.BATtype = v.CellsInSeries = v.CellsParallel = 0;
  v.BATcapacity = v.ChargeCurrent = v.DischargeCurrent = v.Flags = 0;
  v.Charged = v.Discharged = v.ChargedMax = v.DischargedMax = 0;
  v.UsedSinceDateTime = platform_.Now();
  v.StaticDataValid = v.StaticDataBuckupValid = v.StringsDataValid = false;
  v.BatID1Valid = v.BatID2Valid = v.Cycles1Valid = v.Cycles2Valid = v.Cycles3Valid = false;
  v.BATname.clear();
  v.BATowner.clear();

  v.BatID1Valid = ReadNuvekIdDateTime(1, v.IDcreatedDateTime1);
  v.BatID2Valid = ReadNuvekIdDateTime(2, v.IDcreatedDateTime2);
  if (v.BatID1Valid && v.BatID2Valid && v.IDcreatedDateTime1 != v.IDcreatedDateTime2) v.BatID2Valid = false;

  v.Cycles1Valid = ReadNuvekCycleCount(1, v.CycleCount1);
  v.Cycles2Valid = ReadNuvekCycleCount(2, v.CycleCount2);
  v.Cycles3Valid = ReadNuvekCycleCount(3, v.CycleCount3);
  if (v.Cycles1Valid && v.Cycles2Valid && v.Cycles3Valid) {
    if (v.CycleCount1 != v.CycleCount2) {
      v.Cycles2Valid = false;
    } else if (v.CycleCount1 != v.CycleCount3) {
      v.Cycles3Valid = false;
    }
  }

  if (static_block_valid(plain.data() + kStaticOff)) {
    v.StaticDataValid = true;
    read_static(plain.data() + kStaticOff, v);
  }
  if (static_block_valid(plain.data() + kBackupOff)) {
    v.StaticDataBuckupValid = true;
    if (!v.StaticDataValid) read_static(plain.data() + kBackupOff, v);
  }

  if (read_text(plain.data(), kNameOff, v.BATname)) v.StringsDataValid = true;
  if (!read_text(plain.data(), kOwnerOff, v.BATowner)) v.StringsDataValid = false;
  return ZUMEK_UNIT_RET_OK;
}

ZUMEK_UNIT_RET_VAL TZuMEK::EncodeNuvekData() {
  auto& raw = NuVEKeepromData.DataArray;
  auto& plain = NuVEKeepromData.DataDecoded;
  for (std::size_t i = 0; i < kImageSize; ++i) {
    plain[i] = platform_.RandomByte();
    raw[i] = platform_.RandomByte();
  }
  const auto& v = NuVEKdataContentDecoded;
  WriteNuvekIdDateTime(1, v.IDcreatedDateTime1);
  WriteNuvekIdDateTime(2, v.IDcreatedDateTime2);
  WriteNuvekCycleCount(1, v.CycleCount1);
  WriteNuvekCycleCount(2, v.CycleCount2);
  WriteNuvekCycleCount(3, v.CycleCount3);

  std::uint8_t* b = plain.data() + kStaticOff;
  b[0] = v.HWversion;
  b[1] = v.BATtype;
  put_le_u16(b + 2, v.BATcapacity);
  b[4] = v.CellsInSeries;
  b[5] = v.CellsParallel;
  put_le_u16(b + 6, v.ChargeCurrent);
  put_le_u16(b + 8, v.DischargeCurrent);
  b[10] = static_cast<std::uint8_t>(v.Flags);
  put_le_u16(b + 11, v.Charged);
  put_le_u16(b + 13, v.Discharged);
  put_le_u16(b + 15, v.ChargedMax);
  put_le_u16(b + 17, v.DischargedMax);
  put_le_f64(b + 19, v.UsedSinceDateTime);
  b[kStaticSize] = sum8(b, kStaticSize);
  std::copy_n(b, kStaticSize + 1, plain.begin() + kBackupOff);

  write_text(plain.data(), kNameOff, v.BATname);
  write_text(plain.data(), kOwnerOff, v.BATowner);

  // Rising order: each stored byte depends on the one d positions earlier.
  for (std::size_t p = 1; p <= kScrambledEnd; ++p) {
    raw[p - 1] = static_cast<std::uint8_t>(plain[p - 1] - scramble_term(raw.data(), p));
  }
  std::copy(raw.begin() + kScrambledEnd, raw.begin() + kImageSize, plain.begin() + kScrambledEnd);
  return ZUMEK_UNIT_RET_OK;
}

ZUMEK_UNIT_RET_VAL TZuMEK::SetNuvekDefaultData() {
  auto& v = NuVEKdataContentDecoded;
  const double now = platform_.Now();
  v.IDcreatedDateTime1 = v.IDcreatedDateTime2 = v.UsedSinceDateTime = now;
  v.CycleCount1 = v.CycleCount2 = v.CycleCount3 = 0;
  v.HWversion = kLayoutVersion;
  v.BATtype = v.CellsInSeries = v.CellsParallel = 0;
  v.BATcapacity = v.ChargeCurrent = v.DischargeCurrent = v.Flags = 0;
  v.Charged = v.Discharged = v.ChargedMax = v.DischargedMax = 0;
  v.BATname.clear();
  v.BATowner.clear();
  return ZUMEK_UNIT_RET_OK;
}

bool TZuMEK::GetFinalCycleCount(int& CycleCount) const {
  const auto& v = NuVEKdataContentDecoded;
  int values[3] = {v.Cycles1Valid ? v.CycleCount1 : 0, v.Cycles2Valid ? v.CycleCount2 : 0,
                   v.Cycles3Valid ? v.CycleCount3 : 0};
  const int n = int{v.Cycles1Valid} + int{v.Cycles2Valid} + int{v.Cycles3Valid};
  std::sort(values, values + 3);
  const int L = values[0], M = values[1], H = values[2];
  CycleCount = H;
  if (n == 3) {
    if (M == H || H == M + 1) return true;
    if (M == L + 1) {
      CycleCount = M;
      return true;
    }
    return false;
  }
  if (n == 2) return M == H || H == M + 1;
  return false;
}

}  // namespace logger
