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

std::uint8_t sum8(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

// The scrambling term of 1-based position pos: (m * pos) mod 256 plus the stored
// byte d positions earlier when there is one.
std::uint8_t scramble_term(const std::uint8_t* stored, std::size_t pos) {
  auto term = static_cast<std::uint8_t>((NuvekScrambleMultiplier * pos) & 0xFF);
  if (pos > NuvekScrambleDistance) term = static_cast<std::uint8_t>(term + stored[pos - 1 - NuvekScrambleDistance]);
  return term;
}

// Reads a 30-character text and its 16-bit sum; the text keeps the non-zero
// characters in order.
bool read_text(const std::uint8_t* image, std::size_t off, std::u16string& text) {
  std::uint16_t sum = 0;
  std::u16string chars;
  for (std::size_t i = 0; i < kTextChars; ++i) {
    const std::uint16_t character = le_u16(image + off + 2 * i);
    sum = static_cast<std::uint16_t>(sum + character);
    if (character != 0) chars += static_cast<char16_t>(character);
  }
  if (sum != le_u16(image + off + 2 * kTextChars)) return false;
  text = std::move(chars);
  return true;
}

void write_text(std::uint8_t* image, std::size_t off, const std::u16string& text) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kTextChars; ++i) {
    const std::uint16_t character = i < text.size() ? text[i] : 0;
    put_le_u16(image + off + 2 * i, character);
    sum = static_cast<std::uint16_t>(sum + character);
  }
  put_le_u16(image + off + 2 * kTextChars, sum);
}

void read_static(const std::uint8_t* block, TKesuNuVEKstruct& view) {
  view.HWversion = block[0];
  view.BATtype = block[1];
  view.BATcapacity = le_u16(block + 2);
  view.CellsInSeries = block[4];
  view.CellsParallel = block[5];
  view.ChargeCurrent = le_u16(block + 6);
  view.DischargeCurrent = le_u16(block + 8);
  view.Flags = block[10];
  view.Charged = le_u16(block + 11);
  view.Discharged = le_u16(block + 13);
  view.ChargedMax = le_u16(block + 15);
  view.DischargedMax = le_u16(block + 17);
  view.UsedSinceDateTime = le_f64(block + 19);
}

bool static_block_valid(const std::uint8_t* block) {
  return block[0] == kLayoutVersion && sum8(block, kStaticSize) == block[kStaticSize];
}

}  // namespace

bool TZuMEK::ReadNuvekIdDateTime(int Which, double& Value) {
  const std::uint8_t* stamp = NuVEKeepromData.DataArray.data() + kStampOff[Which == 2 ? 1 : 0];
  if (sum8(stamp, 8) != stamp[8]) {
    Value = platform_.Now();
    return false;
  }
  Value = le_f64(stamp);
  return true;
}

bool TZuMEK::ReadNuvekCycleCount(int Which, std::uint16_t& Value) const {
  const std::uint8_t* counter = NuVEKeepromData.DataArray.data() + kCounterOff[std::clamp(Which, 1, 3) - 1];
  if (sum8(counter, 2) != counter[2]) {
    Value = 0;
    return false;
  }
  Value = le_u16(counter);
  return true;
}

void TZuMEK::WriteNuvekIdDateTime(int Which, double Value) {
  std::uint8_t* stamp = NuVEKeepromData.DataArray.data() + kStampOff[Which == 2 ? 1 : 0];
  put_le_f64(stamp, Value);
  stamp[8] = sum8(stamp, 8);
}

void TZuMEK::WriteNuvekCycleCount(int Which, std::uint16_t Value) {
  std::uint8_t* counter = NuVEKeepromData.DataArray.data() + kCounterOff[std::clamp(Which, 1, 3) - 1];
  put_le_u16(counter, Value);
  counter[2] = sum8(counter, 2);
}

ZUMEK_UNIT_RET_VAL TZuMEK::DecodeNuvekData() {
  auto& raw = NuVEKeepromData.DataArray;
  auto& plain = NuVEKeepromData.DataDecoded;
  for (std::size_t pos = 1; pos <= kScrambledEnd; ++pos) {
    plain[pos - 1] = static_cast<std::uint8_t>(raw[pos - 1] + scramble_term(raw.data(), pos));
  }
  std::copy(raw.begin() + kScrambledEnd, raw.begin() + kImageSize, plain.begin() + kScrambledEnd);

  auto& view = NuVEKdataContentDecoded;
  // Everything a broken tag must not inherit from the tag read before it is
  // reset, the charge counters included.
  view.HWversion = view.BATtype = view.CellsInSeries = view.CellsParallel = 0;
  view.BATcapacity = view.ChargeCurrent = view.DischargeCurrent = view.Flags = 0;
  view.Charged = view.Discharged = view.ChargedMax = view.DischargedMax = 0;
  view.UsedSinceDateTime = platform_.Now();
  view.StaticDataValid = view.StaticDataBuckupValid = view.StringsDataValid = false;
  view.BatID1Valid = view.BatID2Valid = view.Cycles1Valid = view.Cycles2Valid = view.Cycles3Valid = false;
  view.BATname.clear();
  view.BATowner.clear();

  view.BatID1Valid = ReadNuvekIdDateTime(1, view.IDcreatedDateTime1);
  view.BatID2Valid = ReadNuvekIdDateTime(2, view.IDcreatedDateTime2);
  if (view.BatID1Valid && view.BatID2Valid && view.IDcreatedDateTime1 != view.IDcreatedDateTime2)
    view.BatID2Valid = false;

  view.Cycles1Valid = ReadNuvekCycleCount(1, view.CycleCount1);
  view.Cycles2Valid = ReadNuvekCycleCount(2, view.CycleCount2);
  view.Cycles3Valid = ReadNuvekCycleCount(3, view.CycleCount3);
  if (view.Cycles1Valid && view.Cycles2Valid && view.Cycles3Valid) {
    if (view.CycleCount1 != view.CycleCount2) {
      view.Cycles2Valid = false;
    } else if (view.CycleCount1 != view.CycleCount3) {
      view.Cycles3Valid = false;
    }
  }

  if (static_block_valid(plain.data() + kStaticOff)) {
    view.StaticDataValid = true;
    read_static(plain.data() + kStaticOff, view);
  }
  if (static_block_valid(plain.data() + kBackupOff)) {
    view.StaticDataBuckupValid = true;
    if (!view.StaticDataValid) read_static(plain.data() + kBackupOff, view);
  }

  if (read_text(plain.data(), kNameOff, view.BATname)) view.StringsDataValid = true;
  if (!read_text(plain.data(), kOwnerOff, view.BATowner)) view.StringsDataValid = false;
  return ZUMEK_UNIT_RET_OK;
}

ZUMEK_UNIT_RET_VAL TZuMEK::EncodeNuvekData() {
  auto& raw = NuVEKeepromData.DataArray;
  auto& plain = NuVEKeepromData.DataDecoded;
  for (std::size_t i = 0; i < kImageSize; ++i) {
    plain[i] = platform_.RandomByte();
    raw[i] = platform_.RandomByte();
  }
  const auto& view = NuVEKdataContentDecoded;
  WriteNuvekIdDateTime(1, view.IDcreatedDateTime1);
  WriteNuvekIdDateTime(2, view.IDcreatedDateTime2);
  WriteNuvekCycleCount(1, view.CycleCount1);
  WriteNuvekCycleCount(2, view.CycleCount2);
  WriteNuvekCycleCount(3, view.CycleCount3);

  std::uint8_t* block = plain.data() + kStaticOff;
  block[0] = view.HWversion;
  block[1] = view.BATtype;
  put_le_u16(block + 2, view.BATcapacity);
  block[4] = view.CellsInSeries;
  block[5] = view.CellsParallel;
  put_le_u16(block + 6, view.ChargeCurrent);
  put_le_u16(block + 8, view.DischargeCurrent);
  block[10] = static_cast<std::uint8_t>(view.Flags);
  put_le_u16(block + 11, view.Charged);
  put_le_u16(block + 13, view.Discharged);
  put_le_u16(block + 15, view.ChargedMax);
  put_le_u16(block + 17, view.DischargedMax);
  put_le_f64(block + 19, view.UsedSinceDateTime);
  block[kStaticSize] = sum8(block, kStaticSize);
  std::copy_n(block, kStaticSize + 1, plain.begin() + kBackupOff);

  write_text(plain.data(), kNameOff, view.BATname);
  write_text(plain.data(), kOwnerOff, view.BATowner);

  // Rising order: each stored byte depends on the one d positions earlier.
  for (std::size_t pos = 1; pos <= kScrambledEnd; ++pos) {
    raw[pos - 1] = static_cast<std::uint8_t>(plain[pos - 1] - scramble_term(raw.data(), pos));
  }
  std::copy(raw.begin() + kScrambledEnd, raw.begin() + kImageSize, plain.begin() + kScrambledEnd);
  return ZUMEK_UNIT_RET_OK;
}

ZUMEK_UNIT_RET_VAL TZuMEK::SetNuvekDefaultData() {
  auto& view = NuVEKdataContentDecoded;
  const double now = platform_.Now();
  view.IDcreatedDateTime1 = view.IDcreatedDateTime2 = view.UsedSinceDateTime = now;
  view.CycleCount1 = view.CycleCount2 = view.CycleCount3 = 0;
  view.HWversion = kLayoutVersion;
  view.BATtype = view.CellsInSeries = view.CellsParallel = 0;
  view.BATcapacity = view.ChargeCurrent = view.DischargeCurrent = view.Flags = 0;
  view.Charged = view.Discharged = view.ChargedMax = view.DischargedMax = 0;
  view.BATname.clear();
  view.BATowner.clear();
  return ZUMEK_UNIT_RET_OK;
}

bool TZuMEK::GetFinalCycleCount(int& CycleCount) const {
  const auto& view = NuVEKdataContentDecoded;
  int values[3] = {view.Cycles1Valid ? view.CycleCount1 : 0, view.Cycles2Valid ? view.CycleCount2 : 0,
                   view.Cycles3Valid ? view.CycleCount3 : 0};
  const int valid_count = int{view.Cycles1Valid} + int{view.Cycles2Valid} + int{view.Cycles3Valid};
  std::sort(values, values + 3);
  const int lowest = values[0], middle = values[1], highest = values[2];
  CycleCount = highest;
  if (valid_count == 3) {
    if (middle == highest || highest == middle + 1) return true;
    if (middle == lowest + 1) {
      CycleCount = middle;
      return true;
    }
    return false;
  }
  if (valid_count == 2) return middle == highest || highest == middle + 1;
  return false;
}

}  // namespace logger
