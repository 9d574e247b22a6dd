/*
 * Table-driven CRCs of 8 to 32 bits. SetupCrc, or SetupCrcPreset by index into the stored presets,
 * fills TCrcParams with the width, mask, initial register, final XOR and a 256-entry table built
 * reflected or normal. crc_update then runs bytes through that table, keeping the register in
 * Params.Current between calls, and crc_finish applies the final XOR and mask. Setup must come
 * before any update, and starting a new checksum needs a fresh setup to reset Current. Crc32Std is
 * a separate fixed path whose table is built at compile time.
 */
#include "engine/foundation/KVTCYXCRC.h"

namespace kvt {

namespace {

struct CrcPreset {
  std::uint32_t width, poly, initial, final_xor;
  bool reflected;
};

// The ten stored presets. Preset 8 is the CRC-32 of ISO 3309 / ITU-T V.42;
// presets 4 and 6 (not reflected) are kept for completeness, nothing in the
// engine uses them.
constexpr CrcPreset kPresets[kCrcPresetCount] = {
    {8, 0xD1, 0, 0, true},
    {10, 0x233, 0, 0, true},
    {12, 0x80F, 0, 0, true},
    {16, 0x8005, 0, 0, true},
    {16, 0x1021, 0x1D0F, 0, false},
    {16, 0x8408, 0, 0, true},
    {24, 0x864CFB, 0xB704CE, 0, false},
    {32, 0x9DB11213, 0xFFFFFFFF, 0xFFFFFFFF, true},
    {32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true},
    {32, 0x04C11DB7, 0xFFFFFFFF, 0, true},
};

// Mirrors the low width bits: value 0b0011 with width 4 gives r = 1, 0b11, 0b110, then 0b1100.
constexpr std::uint32_t reverse_low_bits(std::uint32_t value, std::uint32_t width) {
  std::uint32_t r = 0;
  for (std::uint32_t i = 0; i < width; ++i) {
    r = (r << 1) | ((value >> i) & 1u);
  }
  return r;
}

// Reflected table: i shifted right 8 times, XOR-ing the reflected polynomial
// whenever the bit shifted out was 1.
constexpr void fill_reflected(std::array<std::uint32_t, 256>& table, std::uint32_t poly,
                              std::uint32_t width) {
  // The register shifts right in reflected mode, so the polynomial is mirrored too; c starts below
  // 256 and p fits in width bits, so entries never exceed width bits.
  const std::uint32_t p = reverse_low_bits(poly, width);
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) ? (c >> 1) ^ p : c >> 1;
    }
    table[i] = c;
  }
}

// Normal table: the MSB-first CRC of byte i over Width bits (i in the top
// byte of the register), kept in the low Width bits.
constexpr void fill_normal(std::array<std::uint32_t, 256>& table, std::uint32_t poly,
                           std::uint32_t width) {
  const std::uint32_t top = 1u << (width - 1);
  const std::uint32_t mask = 0xFFFFFFFFu >> (32 - width);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Puts i in the register's top byte; width of at least 8 keeps this shift non-negative.
    std::uint32_t c = i << (width - 8);
    for (int k = 0; k < 8; ++k) {
      // Bits pushed above Width are never tested, since only bit top is checked, and the mask
      // below drops them.
      c = (c & top) ? (c << 1) ^ poly : c << 1;
    }
    table[i] = c & mask;
  }
}

constexpr std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> t{};
  fill_reflected(t, 0x04C11DB7u, 32);
  return t;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = make_crc32_table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

bool SetupCrc(TCrcParams& Params, std::uint32_t Poly, std::uint32_t Width,
              std::uint32_t InitialValue, std::uint32_t FinalXor, bool Reflected) {
  // This range keeps Shift = Width - 8 non-negative and 32 - Width within 0..24, so no shift
  // reaches 32.
  if (Width < 8 || Width > 32) return false;
  Params.Poly = Poly;
  Params.Width = Width;
  Params.Current = InitialValue;
  Params.InitialValue = InitialValue;
  Params.FinalXor = FinalXor;
  Params.Reflected = Reflected ? 1u : 0u;
  Params.Shift = Width - 8;
  Params.Mask = 0xFFFFFFFFu >> (32 - Width);
  if (Reflected) {
    fill_reflected(Params.Table, Poly, Width);
  } else {
    fill_normal(Params.Table, Poly, Width);
  }
  return true;
}

bool SetupCrcPreset(TCrcParams& Params, int Index) {
  if (Index < 0 || Index >= kCrcPresetCount) return false;
  const CrcPreset& p = kPresets[Index];
  return SetupCrc(Params, p.poly, p.width, p.initial, p.final_xor, p.reflected);
}

std::uint32_t Crc32Std(std::uint32_t CRC, const void* Buffer, std::size_t Size) noexcept {
  // An empty or null buffer returns CRC unchanged, so a running value passes straight through.
  if (Size == 0 || Buffer == nullptr) return CRC;
  const auto* b = static_cast<const std::uint8_t*>(Buffer);
  // Inverting on entry and exit lets a previous result be passed back in to continue the same
  // checksum.
  std::uint32_t c = ~CRC;
  for (std::size_t i = 0; i < Size; ++i) {
    c = (c >> 8) ^ kCrc32Table[(c ^ b[i]) & 0xFFu];
  }
  return ~c;
}

void crc_update(TCrcParams& Params, std::span<const std::uint8_t> data) noexcept {
  std::uint32_t c = Params.Current;
  if (Params.Reflected != 0) {
    for (const std::uint8_t b : data) {
      c = (c >> 8) ^ Params.Table[(c ^ b) & 0xFFu];
    }
  } else {
    for (const std::uint8_t b : data) {
      // The register's top byte, XORed with the input byte, picks the entry; the mask keeps Width
      // bits after the left shift.
      c = ((c << 8) ^ Params.Table[((c >> Params.Shift) ^ b) & 0xFFu]) & Params.Mask;
    }
  }
  Params.Current = c;
}

std::uint32_t crc_finish(const TCrcParams& Params) noexcept {
  return (Params.Current ^ Params.FinalXor) & Params.Mask;
}

}  // namespace kvt
