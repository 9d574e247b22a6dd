#pragma once
// logger::sim::DeviceState: everything the simulated logger remembers, as
// plain public fields that tests set before a scenario and check after it.
// Record fields keep the names of the logger's records letter for letter
// (`revisions.wHWrev`, `rtc.Year`, `params.Created`, ...); how each record
// travels in a reply or a request is tabled in sim_commands.cpp.
//
// Ownership: a value type; SimLogger owns one (SimLogger::state()).
// Thread safety: none; the event-loop thread only.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "link/logger_protocol.h"

namespace logger::sim {

inline constexpr std::size_t kFramSize = 512;    // FRAM the host copies whole
inline constexpr std::size_t kRamSize = 512;     // device RAM transfer buffer
inline constexpr std::size_t kSectorSize = 512;  // one SD sector
inline constexpr std::size_t kTagSlots = 8;
inline constexpr std::size_t kTagEepromSize = 256;
inline constexpr std::size_t kStringCount = 5;
inline constexpr std::size_t kStringMaxUnits = 60;  // UTF-16 units per string

using Sector = std::array<std::uint8_t, kSectorSize>;

// The application flash behind the bootloader: from kFlashBaseAddress up to
// the end of a 1 MiB part (the bootloader keeps the 32 KiB below the base),
// room for the largest image (131,072 words) and more. Erased bytes read 0xFF.
inline constexpr std::size_t kFlashSize = 1024 * 1024 - (kFlashBaseAddress - 0x08000000);
static_assert(kFlashSize >= 4 * 131072);

enum class Mode { Application, Bootloader };

struct Revisions {
  std::uint16_t wBootloaderRev = 100;
  std::uint16_t wApplicationRev = 205;
  std::uint16_t wDeviceStatus = 0;
  std::uint16_t wHWrev = 3;
  std::uint32_t u32DevSerialNumber = 1;
  std::uint32_t u32ChipID0 = 0x11111111;
  std::uint32_t u32ChipID1 = 0x22222222;
  std::uint32_t u32ChipID2 = 0x33333333;
  std::uint32_t u32ProductNb = 1001;
  // wStatus is not stored: the device reports its mode (0 application,
  // 1 bootloader) from DeviceState::mode.
};

// The clock. Year travels as years since 2000 in both directions (0x11
// writes it so and 0x10 gives back what is stored). The clock does not tick.
struct Rtc {
  std::uint16_t Year = 24, Month = 6, WeekDays = 0, Day = 15;
  std::uint16_t Hours = 12, Minutes = 30, Seconds = 0, Error = 0;
};

struct Adc {
  std::uint16_t ADCval = 0, Vin = 0, VinLast = 0, VinMin = 0, TempInternal = 0;
  std::int16_t iKx = 0, iQ = 0;
};

struct Ppm {  // throttle channel
  std::uint16_t MaxTick = 0, MinTick = 0, Current = 0, DeadBand = 0, Flags = 0;
  std::uint16_t Treshold = 0, Delay = 0, CurrentNorm = 0, RunningOverTreshold = 0;
  std::uint16_t Calibration = 0;
};

struct Lm73 {  // temperature sensor
  std::uint16_t RetVal = 0, iReadBCDvalue = 0, iBCDvalue = 0;
  std::uint16_t iTempMin = 0, iTempMax = 0, Error = 0;
};

struct Accel {
  std::int16_t X = 0, Y = 0, Z = 0;
  std::uint16_t Status = 0, XYZavg = 0;
};

// The settings record of 0x40/0x41.
struct Params {
  std::uint16_t NoMoveTreshold = 100, FlightTreshold = 500, Hard3Dtreshold = 1000;
  std::uint16_t uType = 0;
  double Created = 0.0, UsedSince = 0.0;  // the platform's date-time doubles
  std::uint16_t DeadBand = 0, Discharge = 0, AddedStarts = 0, AddedTimeMin = 0;
};

// Index into DeviceState::strings, in the order the chunks carry them.
enum StringIndex : std::size_t { PilotName, PilotResidence, PilotEmail, PilotPhone, ModelName };

struct Tag {  // one battery-tag slot
  bool present = false;
  std::array<std::uint8_t, kTagEepromSize> eeprom{};
};

// Flight n (numbered from 1) is stored in SD sector n - 1, at byte address
// (n - 1) * 512. REQUIRES: flight_no >= 1.
constexpr std::uint32_t flight_sector(std::uint32_t flight_no) { return flight_no - 1; }

struct DeviceState {
  Mode mode = Mode::Application;

  Revisions revisions;
  Rtc rtc;
  Adc adc;
  Ppm ppm;
  Lm73 lm73;
  Accel accel;
  Params params;
  // Up to 60 UTF-16 units each; a chunk write keeps the units it does not
  // cover, and trailing zero units are not kept.
  std::array<std::u16string, kStringCount> strings;

  std::array<std::uint8_t, kFramSize> fram{};
  std::array<std::uint8_t, kRamSize> ram{};  // shared by the FRAM and SD transfers

  std::map<std::uint32_t, Sector> sd;  // by sector number; an absent sector reads as zeros
  std::uint32_t sd_address = 0;        // byte address set by 0x94
  // 0x93 polls that report "not ready" after a 0x92 copy into RAM before the
  // copy completes (the RAM buffer is filled then); 0 = ready at once.
  int sd_polls_until_ready = 0;
  int sd_polls_left = 0;         // of the copy under way
  bool sd_copy_pending = false;  // a 0x92 copy into RAM has not completed yet
  bool sd_ready = false;         // 0x93 bit 0x10: the copied sector is in RAM
  // Polls that report "not ready" after a copy of one sector, by sector
  // number; a sector listed here ignores sd_polls_until_ready. A count
  // beyond the host's patience keeps that sector from ever getting ready.
  std::map<std::uint32_t, int> sd_sector_polls_until_ready;

  std::array<Tag, kTagSlots> tags;  // slot s (1..8) is tags[s - 1], bus address 0xA0 + 2 (s - 1)
  // Enumeration table of 0x22: per slot {first byte, second byte}. Latches
  // every tag seen since the last 0x23.
  std::array<std::array<std::uint8_t, 2>, kTagSlots> tag_enum{};

  bool production_mode = false;  // entered by 0xE1 with the guard pattern
  bool ppm_calibration = false;  // throttle calibration mode (0x72)
  std::uint8_t flash_status = 0;  // byte 0 of the 0x50 reply
  int flash_stores = 0;          // 0x51 with byte 2 = 1 (settings stored in flash)
  int factory_stores = 0;        // 0x51 with byte 12 = 1 (factory settings written)

  // --- bootloader (sim_bootloader.cpp) ---
  // The block buffer that 0x80/0x81 pieces fill and read and that 0x85/0x86
  // copy from and into flash; volatile (cleared when the device comes back).
  std::array<std::uint8_t, kFlashBlockSize> block{};
  // The flash, byte i at kFlashBaseAddress + i; kept across restarts.
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
  // Replies with device status 8 (write still in progress) that come before
  // the final reply of every accepted 0x86; below 0 counts as 0.
  int flash_busy_replies = 1;
  int flash_pieces_received = 0;    // 0x80 pieces accepted into the block buffer
  int flash_blocks_read = 0;        // 0x85 copies accepted
  int flash_blocks_programmed = 0;  // 0x86 programs accepted

  // The first `count` words of the flash from kFlashBaseAddress (fewer when
  // the flash ends first), each from 4 bytes, least significant first.
  std::vector<std::uint32_t> flash_words(std::size_t count) const;
  // Stores `words` from kFlashBaseAddress as if programmed earlier (those
  // past the end of the flash are left out).
  void set_flash_words(std::span<const std::uint32_t> words);
};

}  // namespace logger::sim
