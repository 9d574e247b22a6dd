#include "link/tests/sim/sim_commands.h"

#include <algorithm>

// Application-mode commands of the simulated logger. Divisions, in code order:
//   clock and ADC (0x10, 0x11, 0x14, 0x15)
//   battery tags (0x20 to 0x23)
//   strings (0x30, 0x31)
//   settings, temperature, flash (0x40, 0x41, 0x44, 0x45, 0x50, 0x51)
//   FRAM and SD through the RAM buffer (0x60 to 0x62, 0x90 to 0x94)
//   throttle, accelerometer (0x70 to 0x72, 0xA0)
//   revisions, production, restart (0xE0, 0xE1, 0xF1)
// Payload offsets are 0-based; words 16-bit, dwords 32-bit, doubles IEEE
// 754, all little-endian. Reply bytes not listed are 0; request bytes not
// listed are ignored.

namespace logger::sim {
namespace {

using Kind = CommandOutcome::Kind;

CommandOutcome reply_with(const Payload& reply) { return {Kind::Reply, reply, Mode::Application}; }

// Acknowledgement of a write or an action: request bytes 0 and 1 echoed,
// byte 2 the status.
CommandOutcome ack(const Payload& request, std::uint8_t status = kStatusDone) {
  return reply_with(refusal_reply(request, status));
}

// --- clock and ADC ----------------------------------------------------------
// 0x10 reply (clock record) / 0x11 request (set the clock):
//  off field     0x10 reply               0x11 request
//   0  Year      as stored                year - 2000, stored as sent
//   2  Month     1..12                    stored as sent
//   4  WeekDays  as stored                the host sends 0; stored as sent
//   6  Day       1..31                    stored as sent
//   8  Hours, 10 Minutes, 12 Seconds      stored as sent
//  14  Error     as stored                - (set to 0)
constexpr std::size_t kRtcWords = 8;

CommandOutcome read_rtc(const DeviceState& device) {
  Payload reply{};
  const std::uint16_t words[kRtcWords] = {device.rtc.Year,  device.rtc.Month,   device.rtc.WeekDays, device.rtc.Day,
                                          device.rtc.Hours, device.rtc.Minutes, device.rtc.Seconds,  device.rtc.Error};
  for (std::size_t i = 0; i < kRtcWords; ++i) put_u16(reply, 2 * i, words[i]);
  return reply_with(reply);
}

CommandOutcome write_rtc(DeviceState& device, const Payload& request) {
  device.rtc.Year = get_u16(request, 0);
  device.rtc.Month = get_u16(request, 2);
  device.rtc.WeekDays = get_u16(request, 4);
  device.rtc.Day = get_u16(request, 6);
  device.rtc.Hours = get_u16(request, 8);
  device.rtc.Minutes = get_u16(request, 10);
  device.rtc.Seconds = get_u16(request, 12);
  device.rtc.Error = 0;
  return ack(request);
}

// 0x14 reply (ADC record): 0 ADCval, 2 Vin, 4 VinLast, 6 VinMin,
// 8 TempInternal (unsigned words), 10 iKx, 12 iQ (signed words).
// 0x15 request: 10 iKx, 12 iQ; the measured values are not written.
CommandOutcome read_adc(const DeviceState& device) {
  Payload reply{};
  put_u16(reply, 0, device.adc.ADCval);
  put_u16(reply, 2, device.adc.Vin);
  put_u16(reply, 4, device.adc.VinLast);
  put_u16(reply, 6, device.adc.VinMin);
  put_u16(reply, 8, device.adc.TempInternal);
  put_i16(reply, 10, device.adc.iKx);
  put_i16(reply, 12, device.adc.iQ);
  return reply_with(reply);
}

CommandOutcome write_adc(DeviceState& device, const Payload& request) {
  device.adc.iKx = get_i16(request, 10);
  device.adc.iQ = get_i16(request, 12);
  return ack(request);
}

// --- battery tags -----------------------------------------------------------
// 0x20 request (read a chunk) / 0x21 request (write a chunk):
//  off size field    valid values                          bad value
//   0   1   address  0xA0 + 2 (slot - 1), slot 1..8        status 2 (odd, out of range)
//   1   1   chunk    0..15                                 status 2
//   3  16   data     0x21 only: the chunk's 16 bytes        -
// Reply: 0 address, 1 chunk (echoed), 2 status (0 done, 1 no tag present in
// that slot, 2 bad address or chunk), 3..18 the chunk's bytes (0x20, status 0).
constexpr std::uint8_t kTagBaseAddress = 0xA0;
constexpr std::size_t kTagChunkSize = 16;
constexpr std::size_t kTagChunks = kTagEepromSize / kTagChunkSize;
constexpr std::size_t kTagDataOffset = 3;
static_assert(kTagDataOffset + kTagChunkSize <= kPayloadSize);

// The slot (0-based) at a tag bus address, or kTagSlots when none.
std::size_t tag_slot(std::uint8_t address) {
  if (address < kTagBaseAddress || (address - kTagBaseAddress) % 2 != 0) return kTagSlots;
  const std::size_t slot = static_cast<std::size_t>(address - kTagBaseAddress) / 2;
  return slot < kTagSlots ? slot : kTagSlots;
}

CommandOutcome tag_chunk(DeviceState& device, const Payload& request, bool write) {
  const std::size_t slot = tag_slot(request[0]);
  const std::size_t chunk = request[1];
  if (slot == kTagSlots || chunk >= kTagChunks) return ack(request, kStatusBadRequest);
  Tag& tag = device.tags[slot];
  if (!tag.present) return ack(request, kStatusNoTag);
  const auto first = tag.eeprom.begin() + static_cast<std::ptrdiff_t>(chunk * kTagChunkSize);
  Payload reply = refusal_reply(request, kStatusDone);
  if (write) {
    std::copy_n(request.begin() + kTagDataOffset, kTagChunkSize, first);
  } else {
    std::copy_n(first, kTagChunkSize, reply.begin() + kTagDataOffset);
  }
  return reply_with(reply);
}

// 0x22 reply (enumeration table): bytes 0..7 the first byte of slots 1..8,
// bytes 8..15 their second byte. A present tag shows 1 in both bytes. Before
// answering, the device adds the tags present now to the table; the table
// keeps a slot at 1 until 0x23 clears it, so a removed tag shows until the
// next clear. 0x23: clears the table; acknowledged.
CommandOutcome read_tag_enum(DeviceState& device) {
  Payload reply{};
  for (std::size_t i = 0; i < kTagSlots; ++i) {
    if (device.tags[i].present) device.tag_enum[i] = {1, 1};
    reply[i] = device.tag_enum[i][0];
    reply[kTagSlots + i] = device.tag_enum[i][1];
  }
  return reply_with(reply);
}

CommandOutcome clear_tag_enum(DeviceState& device, const Payload& request) {
  device.tag_enum = {};
  return ack(request);
}

// --- strings ----------------------------------------------------------------
// Five strings of up to 60 UTF-16 units (StringIndex order), each in two
// chunks of 30 units: chunk i (0..4) = units 1..30 of string i, chunk 5 + i
// = units 31..60.
// 0x30 request: 0 chunk index. Reply:
//  off size field  meaning
//   0   1   index  echoed
//   1   1   -      60 for chunks 0..9; 0xFF for any other index (no text)
//   2  60   text   30 UTF-16LE units, 0 past the string's end
// 0x31 request: 0 chunk index (0..9; others ignored), 1 the value 60 (not
// checked), 2..61 thirty UTF-16LE units that replace those units of the
// string (zero units included). Reply: bytes 0 and 1 echoed, rest 0.
constexpr std::size_t kChunkUnits = 30;
constexpr std::size_t kChunkTextOffset = 2;
constexpr std::size_t kStringChunks = 2 * kStringCount;
static_assert(kChunkTextOffset + 2 * kChunkUnits == kPayloadSize);
static_assert(2 * kChunkUnits == kStringMaxUnits);

CommandOutcome read_string_chunk(const DeviceState& device, const Payload& request) {
  Payload reply{};
  const std::size_t index = request[0];
  reply[0] = request[0];
  if (index >= kStringChunks) {
    reply[1] = kStringChunkNone;
    return reply_with(reply);
  }
  reply[1] = kStringChunkText;
  const std::u16string& text = device.strings[index % kStringCount];
  const std::size_t first = index < kStringCount ? 0 : kChunkUnits;
  for (std::size_t k = 0; k < kChunkUnits && first + k < text.size(); ++k) {
    put_u16(reply, kChunkTextOffset + 2 * k, static_cast<std::uint16_t>(text[first + k]));
  }
  return reply_with(reply);
}

CommandOutcome write_string_chunk(DeviceState& device, const Payload& request) {
  const std::size_t index = request[0];
  if (index < kStringChunks) {
    std::u16string& text = device.strings[index % kStringCount];
    std::u16string units = text.substr(0, std::min(text.size(), kStringMaxUnits));
    units.resize(kStringMaxUnits, u'\0');
    const std::size_t first = index < kStringCount ? 0 : kChunkUnits;
    for (std::size_t k = 0; k < kChunkUnits; ++k) {
      units[first + k] = static_cast<char16_t>(get_u16(request, kChunkTextOffset + 2 * k));
    }
    const std::size_t end = units.find_last_not_of(u'\0');
    units.resize(end == std::u16string::npos ? 0 : end + 1);
    text = std::move(units);
  }
  Payload reply{};
  reply[0] = request[0];
  reply[1] = request[1];
  return reply_with(reply);
}

// --- settings, temperature, flash ------------------------------------------
// 0x40 reply / 0x41 request (settings record, 32 bytes):
//  off size field           type
//   0   2   NoMoveTreshold  word
//   2   2   FlightTreshold  word
//   4   2   Hard3Dtreshold  word
//   6   2   uType           word (the host keeps 0..255)
//   8   8   Created         double (the model's identity)
//  16   8   UsedSince       double
//  24   2   DeadBand        word
//  26   2   Discharge       word
//  28   2   AddedStarts     word
//  30   2   AddedTimeMin    word
// 0x41 stores every field as sent, NaN doubles included; acknowledged.
constexpr std::size_t kParamsSize = 32;
static_assert(30 + 2 == kParamsSize);

CommandOutcome read_params(const DeviceState& device) {
  Payload reply{};
  put_u16(reply, 0, device.params.NoMoveTreshold);
  put_u16(reply, 2, device.params.FlightTreshold);
  put_u16(reply, 4, device.params.Hard3Dtreshold);
  put_u16(reply, 6, device.params.uType);
  put_f64(reply, 8, device.params.Created);
  put_f64(reply, 16, device.params.UsedSince);
  put_u16(reply, 24, device.params.DeadBand);
  put_u16(reply, 26, device.params.Discharge);
  put_u16(reply, 28, device.params.AddedStarts);
  put_u16(reply, 30, device.params.AddedTimeMin);
  return reply_with(reply);
}

CommandOutcome write_params(DeviceState& device, const Payload& request) {
  device.params.NoMoveTreshold = get_u16(request, 0);
  device.params.FlightTreshold = get_u16(request, 2);
  device.params.Hard3Dtreshold = get_u16(request, 4);
  device.params.uType = get_u16(request, 6);
  device.params.Created = get_f64(request, 8);
  device.params.UsedSince = get_f64(request, 16);
  device.params.DeadBand = get_u16(request, 24);
  device.params.Discharge = get_u16(request, 26);
  device.params.AddedStarts = get_u16(request, 28);
  device.params.AddedTimeMin = get_u16(request, 30);
  return ack(request);
}

// 0x44 reply / 0x45 request (temperature record), words: 0 RetVal,
// 2 iReadBCDvalue, 4 iBCDvalue, 6 iTempMin, 8 iTempMax, 10 Error.
// 0x45 stores all six as sent; acknowledged.
CommandOutcome read_lm73(const DeviceState& device) {
  Payload reply{};
  put_u16(reply, 0, device.lm73.RetVal);
  put_u16(reply, 2, device.lm73.iReadBCDvalue);
  put_u16(reply, 4, device.lm73.iBCDvalue);
  put_u16(reply, 6, device.lm73.iTempMin);
  put_u16(reply, 8, device.lm73.iTempMax);
  put_u16(reply, 10, device.lm73.Error);
  return reply_with(reply);
}

CommandOutcome write_lm73(DeviceState& device, const Payload& request) {
  device.lm73.RetVal = get_u16(request, 0);
  device.lm73.iReadBCDvalue = get_u16(request, 2);
  device.lm73.iBCDvalue = get_u16(request, 4);
  device.lm73.iTempMin = get_u16(request, 6);
  device.lm73.iTempMax = get_u16(request, 8);
  device.lm73.Error = get_u16(request, 10);
  return ack(request);
}

// 0x50 reply: 0 flash status byte.
// 0x51 request: byte 2 = 1 stores the settings in flash, byte 12 = 1 writes
// the factory settings; each is counted (flash_stores, factory_stores) and
// neither changes a record. Neither flag set: status 2.
CommandOutcome read_flash_status(const DeviceState& device) {
  Payload reply{};
  reply[0] = device.flash_status;
  return reply_with(reply);
}

CommandOutcome write_flash(DeviceState& device, const Payload& request) {
  const bool store = request[2] == 1;
  const bool factory = request[12] == 1;
  if (!store && !factory) return ack(request, kStatusBadRequest);
  if (store) ++device.flash_stores;
  if (factory) ++device.factory_stores;
  return ack(request);
}

// --- FRAM and SD through the RAM buffer -------------------------------------
// One 512-byte RAM buffer serves both: 0x60 and 0x90 packets write into it,
// 0x61 and 0x91 packets read from it, 0x62 copies it to or from FRAM and
// 0x92 to or from the addressed SD sector.
// Packet request (0x60, 0x61, 0x90, 0x91):
//  off size field   valid values                    bad value
//   0   1   index   0..15 (RAM offset 32 x index)   status 2, nothing moved
//   1   1   count   1..32                           status 2, nothing moved
//   2   1   -       0 (ignored)
//   3  32   data    0x60/0x90 only: `count` bytes
// Reply: 0 index, 1 count (echoed), 2 status, 3..34 the `count` bytes read
// (0x61/0x91; 0 past `count`).
constexpr std::size_t kPacketSize = 32;
constexpr std::size_t kPackets = kRamSize / kPacketSize;
constexpr std::size_t kPacketDataOffset = 3;
static_assert(kPacketDataOffset + kPacketSize <= kPayloadSize);

CommandOutcome ram_packet(DeviceState& device, const Payload& request, bool write) {
  const std::size_t index = request[0];
  const std::size_t count = request[1];
  if (index >= kPackets || count == 0 || count > kPacketSize) return ack(request, kStatusBadRequest);
  const auto at = device.ram.begin() + static_cast<std::ptrdiff_t>(index * kPacketSize);
  Payload reply = refusal_reply(request, kStatusDone);
  if (write) {
    std::copy_n(request.begin() + kPacketDataOffset, count, at);
  } else {
    std::copy_n(at, count, reply.begin() + kPacketDataOffset);
  }
  return reply_with(reply);
}

// 0x62 request, flag bytes (value 1), exactly one set recognised:
//   bytes 2 and 9        RAM buffer into FRAM
//   bytes 0 and 7        FRAM into the RAM buffer (byte 5 may be set too)
//   anything else        status 2, nothing copied
CommandOutcome copy_fram(DeviceState& device, const Payload& request) {
  const bool ram_to_fram = request[2] == 1 && request[9] == 1;
  const bool fram_to_ram = request[0] == 1 && request[7] == 1;
  if (ram_to_fram == fram_to_ram) return ack(request, kStatusBadRequest);
  if (ram_to_fram) {
    device.fram = device.ram;
  } else {
    device.ram = device.fram;
  }
  return ack(request);
}

// 0x92 request, flag bytes (value 1), exactly one set recognised:
//   bytes 2 and 7   RAM buffer into the addressed sector
//   bytes 0 and 5   addressed sector into the RAM buffer: starts a copy that
//                   completes at once, or at the poll after
//                   sd_polls_until_ready 0x93 polls that report "not ready"
//                   (sd_sector_polls_until_ready for a sector listed there)
//   byte 8          erase the card (every sector reads as zeros)
//   anything else   status 2, nothing done
// Every accepted 0x92 clears the ready bit and abandons a copy under way.
// The addressed sector is sd_address / 512 (an address inside a sector
// means that sector).
void finish_sd_copy(DeviceState& device) {
  const auto it = device.sd.find(device.sd_address / kSectorSize);
  if (it == device.sd.end()) {
    device.ram.fill(0);
  } else {
    device.ram = it->second;
  }
  device.sd_copy_pending = false;
  device.sd_ready = true;
}

CommandOutcome copy_sd(DeviceState& device, const Payload& request) {
  const bool ram_to_sd = request[2] == 1 && request[7] == 1;
  const bool sd_to_ram = request[0] == 1 && request[5] == 1;
  const bool erase = request[8] == 1;
  if (int{ram_to_sd} + int{sd_to_ram} + int{erase} != 1) return ack(request, kStatusBadRequest);
  device.sd_ready = false;
  device.sd_copy_pending = false;
  if (ram_to_sd) {
    device.sd[device.sd_address / kSectorSize] = device.ram;
  } else if (erase) {
    device.sd.clear();
  } else {
    device.sd_copy_pending = true;
    const auto sector = device.sd_sector_polls_until_ready.find(device.sd_address / kSectorSize);
    const int polls =
        sector != device.sd_sector_polls_until_ready.end() ? sector->second : device.sd_polls_until_ready;
    device.sd_polls_left = std::max(0, polls);
    if (device.sd_polls_left == 0) finish_sd_copy(device);
  }
  return ack(request);
}

// 0x93 reply: 0 status flags, bit 0x10 (kSdReadyInRam) = the sector copied
// by 0x92 is ready in RAM; other bits 0.
CommandOutcome sd_status(DeviceState& device) {
  if (device.sd_copy_pending) {
    if (device.sd_polls_left > 0) {
      --device.sd_polls_left;
    } else {
      finish_sd_copy(device);
    }
  }
  Payload reply{};
  reply[0] = device.sd_ready ? kSdReadyInRam : 0;
  return reply_with(reply);
}

// 0x94 request: dword 0 the byte address on the card; acknowledged.
CommandOutcome set_sd_address(DeviceState& device, const Payload& request) {
  device.sd_address = get_u32(request, 0);
  return ack(request);
}

// --- throttle, accelerometer ------------------------------------------------
// 0x70 reply (throttle record), words: 0 MaxTick, 2 MinTick, 4 Current,
// 6 DeadBand, 8 Flags, 10 Treshold, 12 Delay, 14 CurrentNorm,
// 16 RunningOverTreshold, 18 Calibration.
// 0x71 request: the same words; 16..17 are sent 0 and not stored (the device
// counts RunningOverTreshold itself). Acknowledged.
// 0x72 request: byte 0 = 1 enters, 0 leaves throttle calibration; other
// values status 2.
CommandOutcome read_ppm(const DeviceState& device) {
  Payload reply{};
  const std::uint16_t words[] = {device.ppm.MaxTick,  device.ppm.MinTick,     device.ppm.Current,
                                 device.ppm.DeadBand, device.ppm.Flags,       device.ppm.Treshold,
                                 device.ppm.Delay,    device.ppm.CurrentNorm, device.ppm.RunningOverTreshold,
                                 device.ppm.Calibration};
  for (std::size_t i = 0; i < std::size(words); ++i) put_u16(reply, 2 * i, words[i]);
  return reply_with(reply);
}

CommandOutcome write_ppm(DeviceState& device, const Payload& request) {
  device.ppm.MaxTick = get_u16(request, 0);
  device.ppm.MinTick = get_u16(request, 2);
  device.ppm.Current = get_u16(request, 4);
  device.ppm.DeadBand = get_u16(request, 6);
  device.ppm.Flags = get_u16(request, 8);
  device.ppm.Treshold = get_u16(request, 10);
  device.ppm.Delay = get_u16(request, 12);
  device.ppm.CurrentNorm = get_u16(request, 14);
  device.ppm.Calibration = get_u16(request, 18);
  return ack(request);
}

CommandOutcome ppm_calibration(DeviceState& device, const Payload& request) {
  if (request[0] > 1) return ack(request, kStatusBadRequest);
  device.ppm_calibration = request[0] == 1;
  return ack(request);
}

// 0xA0 reply (accelerometer record): 0 X, 2 Y, 4 Z (signed words), 6 Status,
// 8 XYZavg (words).
CommandOutcome read_accel(const DeviceState& device) {
  Payload reply{};
  put_i16(reply, 0, device.accel.X);
  put_i16(reply, 2, device.accel.Y);
  put_i16(reply, 4, device.accel.Z);
  put_u16(reply, 6, device.accel.Status);
  put_u16(reply, 8, device.accel.XYZavg);
  return reply_with(reply);
}

// --- production ---------------------------------------------------------------
// 0xE1 request, two forms:
//   bytes 0..3 = ProductionModePattern   enter production mode (until the
//                                        device leaves the bus)
//   dword 0 serial, word 4 HW revision   in production mode: stored as
//                                        u32DevSerialNumber and wHWrev;
//                                        outside it: status 3, nothing stored
// A serial number whose bytes equal the pattern is taken as the pattern.
bool has_pattern(const Payload& request, const GuardPattern& pattern) {
  return std::equal(pattern.begin(), pattern.end(), request.begin());
}

CommandOutcome production(DeviceState& device, const Payload& request) {
  if (has_pattern(request, ProductionModePattern)) {
    device.production_mode = true;
    return ack(request);
  }
  if (!device.production_mode) return ack(request, kStatusRefused);
  device.revisions.u32DevSerialNumber = get_u32(request, 0);
  device.revisions.wHWrev = get_u16(request, 4);
  return ack(request);
}

}  // namespace

Payload refusal_reply(const Payload& request, std::uint8_t status) {
  Payload reply{};
  reply[0] = request[0];
  reply[1] = request[1];
  reply[kStatusOffset] = status;
  return reply;
}

Payload refusal_reply(const DeviceState& device, std::uint8_t code, const Payload& request,
                      std::uint8_t status) {
  if (device.mode == Mode::Bootloader && is_flash_command(code)) return bootloader_refusal(code, status);
  return refusal_reply(request, status);
}

void reset_volatile(DeviceState& device) {
  device.ram.fill(0);
  device.block.fill(0);
  device.sd_copy_pending = false;
  device.sd_polls_left = 0;
  device.sd_ready = false;
  device.tag_enum = {};
  device.production_mode = false;
  device.ppm_calibration = false;
}

// 0xE0 reply (revisions record):
//  off size field
//   0   2   wBootloaderRev       4   2   wDeviceStatus
//   2   2   wApplicationRev      6   2   wHWrev
//   8   4   u32DevSerialNumber  12   4   u32ChipID0
//  16   4   u32ChipID1          20   4   u32ChipID2
//  24   4   u32ProductNb        28   2   wStatus: 0 application, 1 bootloader
CommandOutcome run_revisions_command(const DeviceState& device) {
  Payload reply{};
  put_u16(reply, 0, device.revisions.wBootloaderRev);
  put_u16(reply, 2, device.revisions.wApplicationRev);
  put_u16(reply, 4, device.revisions.wDeviceStatus);
  put_u16(reply, 6, device.revisions.wHWrev);
  put_u32(reply, 8, device.revisions.u32DevSerialNumber);
  put_u32(reply, 12, device.revisions.u32ChipID0);
  put_u32(reply, 16, device.revisions.u32ChipID1);
  put_u32(reply, 20, device.revisions.u32ChipID2);
  put_u32(reply, 24, device.revisions.u32ProductNb);
  put_u16(reply, 28, device.mode == Mode::Bootloader ? 1 : 0);
  return reply_with(reply);
}

CommandOutcome run_restart_command(const Payload& request) {
  CommandOutcome out;
  if (has_pattern(request, GoToBootloaderPattern)) {
    out.kind = Kind::Restart;
    out.restart_into = Mode::Bootloader;
  } else if (has_pattern(request, GoToApplicationPattern)) {
    out.kind = Kind::Restart;
    out.restart_into = Mode::Application;
  }
  return out;
}

CommandOutcome run_command(DeviceState& device, std::uint8_t code, const Payload& request) {
  return device.mode == Mode::Bootloader ? run_bootloader_command(device, code, request)
                                    : run_application_command(device, code, request);
}

CommandOutcome run_application_command(DeviceState& device, std::uint8_t code, const Payload& request) {
  switch (code) {
    case 0x10: return read_rtc(device);
    case 0x11: return write_rtc(device, request);
    case 0x14: return read_adc(device);
    case 0x15: return write_adc(device, request);
    case 0x20: return tag_chunk(device, request, false);
    case 0x21: return tag_chunk(device, request, true);
    case 0x22: return read_tag_enum(device);
    case 0x23: return clear_tag_enum(device, request);
    case 0x30: return read_string_chunk(device, request);
    case 0x31: return write_string_chunk(device, request);
    case 0x40: return read_params(device);
    case 0x41: return write_params(device, request);
    case 0x44: return read_lm73(device);
    case 0x45: return write_lm73(device, request);
    case 0x50: return read_flash_status(device);
    case 0x51: return write_flash(device, request);
    case 0x60: return ram_packet(device, request, true);
    case 0x61: return ram_packet(device, request, false);
    case 0x62: return copy_fram(device, request);
    case 0x70: return read_ppm(device);
    case 0x71: return write_ppm(device, request);
    case 0x72: return ppm_calibration(device, request);
    case 0x90: return ram_packet(device, request, true);
    case 0x91: return ram_packet(device, request, false);
    case 0x92: return copy_sd(device, request);
    case 0x93: return sd_status(device);
    case 0x94: return set_sd_address(device, request);
    case 0xA0: return read_accel(device);
    case 0xE0: return run_revisions_command(device);
    case 0xE1: return production(device, request);
    case 0xF1: return run_restart_command(request);
    default: return {};  // unknown command: no reply
  }
}

}  // namespace logger::sim
