/*
 * Drives run_command directly on a DeviceState, with no link in between, and checks each command
 * family against the state it changes. The families are the 512-byte RAM buffer moved in 32-byte
 * packets and copied to FRAM or SD sectors, polled sector readiness, chunked UTF-16 strings, tag
 * EEPROM chunks and the slot latch, fixed records, and mode, production and restart commands.
 * Requests are built as byte offsets: packet index in byte 0, count in byte 1, data from byte 3.
 * Untouched fields are checked by comparing them against a saved copy or a default-constructed
 * DeviceState.
 */
#include "link/tests/sim/sim_commands.h"

#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "link/tests/sim/tests/sim_test_host.h"

namespace logger::sim {
namespace sim_commands_test {
namespace {

using testing::bytes_at;
using Kind = CommandOutcome::Kind;

// Runs one command that must be answered; returns the reply payload.
Payload answer(DeviceState& device, std::uint8_t code, const Payload& request = {}) {
  // The expectation is non-fatal, so callers still read out.reply when the kind was wrong; the
  // message names the code to tell failures inside loops apart.
  const CommandOutcome out = run_command(device, code, request);
  EXPECT_EQ(out.kind, Kind::Reply) << "code " << int{code};
  return out.reply;
}

// Request for one RAM packet: index 0..15 selects the 32-byte slot and count is how many bytes
// move; with data, count bytes are copied from byte 3 on, e.g. packet(15, 5, five) fills request
// bytes 3..7.
Payload packet(std::uint8_t index, std::uint8_t count, const std::uint8_t* data = nullptr) {
  Payload request = bytes_at({{0, index}, {1, count}});
  if (data != nullptr) std::copy_n(data, count, request.begin() + 3);
  return request;
}

std::array<std::uint8_t, 512> pattern(std::uint8_t seed) {
  std::array<std::uint8_t, 512> bytes{};
  // Byte i holds (i * 7 + seed) mod 256, e.g. seed 3 gives 3, 10, 17, ..., so buffers made from
  // different seeds compare unequal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

// Reads the RAM buffer as a host does: 16 packets of 32 bytes with `code`.
std::array<std::uint8_t, 512> read_ram(DeviceState& device, std::uint8_t code) {
  std::array<std::uint8_t, 512> out{};
  for (std::uint8_t i = 0; i < 16; ++i) {
    // Packet i covers RAM bytes 32*i..32*i+31; the reply echoes index and count in bytes 0 and 1
    // and carries the data from byte 3.
    const Payload reply = answer(device, code, packet(i, 32));
    EXPECT_EQ(reply[0], i);
    EXPECT_EQ(reply[1], 32);
    EXPECT_EQ(reply[kStatusOffset], kStatusDone);
    std::copy_n(reply.begin() + 3, 32, out.begin() + 32 * i);
  }
  return out;
}

void write_ram(DeviceState& device, std::uint8_t code, const std::array<std::uint8_t, 512>& data) {
  for (std::uint8_t i = 0; i < 16; ++i) {
    // Packet i carries data bytes 32*i..32*i+31, so the 16 packets fill all 512 bytes.
    const Payload reply = answer(device, code, packet(i, 32, data.data() + 32 * i));
    EXPECT_EQ(reply[kStatusOffset], kStatusDone);
  }
}

TEST(SimCommands, FramPacketsCopyThroughTheSharedRamBuffer) {
  DeviceState device;
  const auto data = pattern(3);
  write_ram(device, 0x60, data);
  EXPECT_EQ(device.ram, data);
  // Flags at bytes 2 and 9 select RAM into FRAM.
  EXPECT_EQ(answer(device, 0x62, bytes_at({{2, 1}, {9, 1}}))[kStatusOffset], kStatusDone);
  EXPECT_EQ(device.fram, data);

  device.ram.fill(0);  // both FRAM-into-RAM flag sets fetch it back
  // Zeroing RAM before each copy back makes a match prove the copy rather than leftover data.
  EXPECT_EQ(answer(device, 0x62, bytes_at({{0, 1}, {5, 1}, {7, 1}}))[kStatusOffset], kStatusDone);
  EXPECT_EQ(read_ram(device, 0x61), data);
  device.ram.fill(0);
  answer(device, 0x62, bytes_at({{0, 1}, {7, 1}}));
  EXPECT_EQ(read_ram(device, 0x91), data) << "SD packets read the same RAM buffer";
}

TEST(SimCommands, CopyFlagsSelectOneDirectionOrAreRefused) {
  struct Case {
    const char* what;
    std::uint8_t code;
    Payload request;
    std::uint8_t status;
  };
  // Accepted sets name one direction in full; an empty set, half a set or both directions at once
  // is refused, and 0x92 also refuses a copy combined with the erase flag at byte 8.
  const Case cases[] = {
      {"0x62 RAM into FRAM", 0x62, bytes_at({{2, 1}, {9, 1}}), kStatusDone},
      {"0x62 FRAM into RAM", 0x62, bytes_at({{0, 1}, {7, 1}}), kStatusDone},
      {"0x62 no flags", 0x62, {}, kStatusBadRequest},
      {"0x62 half a flag set", 0x62, bytes_at({{2, 1}}), kStatusBadRequest},
      {"0x62 both directions", 0x62, bytes_at({{0, 1}, {2, 1}, {7, 1}, {9, 1}}), kStatusBadRequest},
      {"0x92 RAM into sector", 0x92, bytes_at({{2, 1}, {7, 1}}), kStatusDone},
      {"0x92 sector into RAM", 0x92, bytes_at({{0, 1}, {5, 1}}), kStatusDone},
      {"0x92 erase", 0x92, bytes_at({{8, 1}}), kStatusDone},
      {"0x92 no flags", 0x92, {}, kStatusBadRequest},
      {"0x92 copy and erase", 0x92, bytes_at({{0, 1}, {5, 1}, {8, 1}}), kStatusBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceState device;
    // Distinct seeds in RAM, FRAM and two sectors make any stray copy show up as a changed buffer.
    device.ram = pattern(1);
    device.fram = pattern(2);
    device.sd[0] = pattern(3);
    device.sd[9] = pattern(4);
    const DeviceState before = device;
    EXPECT_EQ(answer(device, c.code, c.request)[kStatusOffset], c.status);
    // Only refusals are checked for side effects; accepted copies are covered by the other tests.
    if (c.status != kStatusDone) {
      EXPECT_EQ(device.ram, before.ram);
      EXPECT_EQ(device.fram, before.fram);
      EXPECT_EQ(device.sd, before.sd);
    }
  }
}

TEST(SimCommands, PacketsOutsideTheBufferAreRefused) {
  struct Case {
    const char* what;
    std::uint8_t index, count;
  };
  // 16 packets of 32 bytes span the buffer, so index 16, count 0 and any count above 32 fall
  // outside it.
  const Case cases[] = {{"index 16", 16, 32}, {"count 0", 0, 0}, {"count 33", 0, 33}};
  // The RAM packet codes 0x60, 0x61, 0x90 and 0x91 must all apply the same bounds.
  for (const std::uint8_t code : {0x60, 0x61, 0x90, 0x91}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " code " + std::to_string(code));
      DeviceState device;
      const Payload reply = answer(device, code, packet(c.index, c.count));
      EXPECT_EQ(reply[0], c.index);
      EXPECT_EQ(reply[1], c.count);
      EXPECT_EQ(reply[kStatusOffset], kStatusBadRequest);
      // A refused packet leaves RAM at its default contents.
      EXPECT_EQ(device.ram, DeviceState{}.ram);
    }
  }
  DeviceState device;  // a short packet moves only its own bytes
  const std::uint8_t five[5] = {1, 2, 3, 4, 5};
  answer(device, 0x90, packet(15, 5, five));
  // Index 15 starts at 15 * 32 = 480, so five bytes land at 480..484 and 485 stays untouched.
  EXPECT_EQ(device.ram[480], 1);
  EXPECT_EQ(device.ram[484], 5);
  EXPECT_EQ(device.ram[485], 0);
  const Payload reply = answer(device, 0x91, packet(15, 3));
  // Reply bytes 3..5 carry RAM bytes 480..482, which hold 1, 2 and 3.
  EXPECT_EQ(reply[3], 1);
  EXPECT_EQ(reply[5], 3);
  EXPECT_EQ(reply[6], 0) << "nothing past the count";
}

TEST(SimCommands, SectorReachesRamAfterTheConfiguredPolls) {
  DeviceState device;
  device.sd[4] = pattern(9);
  // Two polls of 0x93 answer not-ready before the third reports the sector in RAM.
  device.sd_polls_until_ready = 2;
  Payload addr{};
  // 0x94 takes the card byte address in payload bytes 0..3; sector 4 is 4 * 512 = 2048.
  put_u32(addr, 0, 4 * 512);
  answer(device, 0x94, addr);
  EXPECT_EQ(device.sd_address, 4u * 512);

  // Flags at bytes 0 and 5 read the addressed sector into RAM.
  answer(device, 0x92, bytes_at({{0, 1}, {5, 1}}));
  EXPECT_EQ(read_ram(device, 0x91), DeviceState{}.ram) << "not copied before it is ready";
  EXPECT_EQ(answer(device, 0x93)[0], 0);
  EXPECT_EQ(answer(device, 0x93)[0], 0);
  EXPECT_EQ(answer(device, 0x93)[0], kSdReadyInRam);
  EXPECT_EQ(answer(device, 0x93)[0], kSdReadyInRam) << "stays ready";
  EXPECT_EQ(read_ram(device, 0x91), pattern(9));

  // Writing RAM into another sector clears the ready bit; erase empties the card.
  put_u32(addr, 0, 7 * 512);
  answer(device, 0x94, addr);
  // Flags at bytes 2 and 7 write RAM into the addressed sector, sector 7 here.
  answer(device, 0x92, bytes_at({{2, 1}, {7, 1}}));
  EXPECT_EQ(device.sd.at(7), pattern(9));
  EXPECT_EQ(answer(device, 0x93)[0], 0);
  // The flag at byte 8 alone erases.
  answer(device, 0x92, bytes_at({{8, 1}}));
  EXPECT_TRUE(device.sd.empty());
  // With zero polls configured, the first 0x93 already reports ready.
  device.sd_polls_until_ready = 0;
  answer(device, 0x92, bytes_at({{0, 1}, {5, 1}}));
  EXPECT_EQ(answer(device, 0x93)[0], kSdReadyInRam);
  EXPECT_EQ(device.ram, DeviceState{}.ram) << "an erased sector reads as zeros";
}

TEST(SimCommands, OneSectorCanTakeLongerThanTheOthers) {
  DeviceState device;
  device.sd[1] = pattern(3);
  device.sd[2] = pattern(4);
  device.sd_polls_until_ready = 1;
  // Per-sector override: sector 2 needs 3 polls while sector 1 keeps the default of 1.
  device.sd_sector_polls_until_ready[2] = 3;
  const auto polls_until_ready = [&device](std::uint32_t sector) {
    Payload addr{};
    put_u32(addr, 0, sector * 512);
    answer(device, 0x94, addr);
    answer(device, 0x92, bytes_at({{0, 1}, {5, 1}}));
    // Counts the not-ready answers before the first ready one, capped at 10 so a sector that never
    // gets ready still ends the loop.
    int polls = 0;
    while (answer(device, 0x93)[0] != kSdReadyInRam && polls < 10) ++polls;
    return polls;
  };
  EXPECT_EQ(polls_until_ready(1), 1);
  EXPECT_EQ(polls_until_ready(2), 3);
  EXPECT_EQ(read_ram(device, 0x91), pattern(4));
  EXPECT_EQ(polls_until_ready(1), 1) << "the override holds for its sector only";
}

// The text of the 30 units of a 0x30 reply, zeros skipped.
std::u16string chunk_text(const Payload& reply) {
  std::u16string out;
  for (std::size_t k = 0; k < 30; ++k) {
    // Unit k sits at reply bytes 2 + 2k and 3 + 2k, so the 30 units fill bytes 2..61.
    const auto unit = static_cast<char16_t>(get_u16(reply, 2 + 2 * k));
    if (unit != 0) out += unit;
  }
  return out;
}

Payload string_chunk(std::uint8_t index, const std::u16string& text) {
  // Byte 1 is 60, the byte length of 30 units; units beyond the text stay zero and pad a short
  // chunk.
  Payload request = bytes_at({{0, index}, {1, 60}});
  for (std::size_t k = 0; k < 30 && k < text.size(); ++k) {
    put_u16(request, 2 + 2 * k, static_cast<std::uint16_t>(text[k]));
  }
  return request;
}

TEST(SimCommands, StringsWrittenInChunksReadBackWhole) {
  std::u16string name45;
  for (int i = 0; i < 45; ++i) name45 += static_cast<char16_t>(u'a' + i % 26);
  const std::u16string model60(60, u'\u0161');  // a character outside Latin-1
  // The 45-unit and 60-unit texts need two chunks each; the other three fit in one and get an
  // empty second chunk.
  const std::u16string texts[5] = {name45, u"Brno", u"pilot@example.org", u"+420 123", model60};

  DeviceState device;
  // The old number is 32 units long, so the equality below holds only if chunks 3 and 8 together
  // overwrite all of it and no zero padding is left at its end.
  device.strings[PilotPhone] = u"an older and longer phone number";
  for (std::uint8_t i = 0; i < 10; ++i) {
    const std::u16string& text = texts[i % 5];
    // Chunks 0..4 carry units 0..29 of strings 0..4 and chunks 5..9 their units 30..59, e.g. chunk
    // 5 gets the last 15 units of name45.
    const std::u16string part = i < 5 ? text.substr(0, 30) : (text.size() > 30 ? text.substr(30) : u"");
    const Payload reply = answer(device, 0x31, string_chunk(i, part));
    EXPECT_EQ(reply[0], i);
  }
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(device.strings[i], texts[i]) << "string " << i;

  std::u16string read[5];
  for (std::uint8_t i = 0; i <= 10; ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Reading runs one chunk past the last to check the end marker.
    const Payload reply = answer(device, 0x30, bytes_at({{0, i}}));
    EXPECT_EQ(reply[0], i);
    if (i == 10) {
      EXPECT_GE(reply[1], 100) << "the chunk after the last carries nothing to store";
      EXPECT_EQ(chunk_text(reply), u"");
      continue;
    }
    // Every chunk that carries string data has reply byte 1 below 100.
    EXPECT_LT(reply[1], 100);
    read[i % 5] += chunk_text(reply);
  }
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read[i], texts[i]) << "string " << i;

  // A chunk replaces only its own 30 units.
  answer(device, 0x31, string_chunk(0, u"x"));
  // Chunk 0 covers units 0..29 of string 0: "x" plus 29 zero units replace them, while units
  // 30..44 written by chunk 5 stay.
  EXPECT_EQ(device.strings[PilotName], u"x" + std::u16string(29, u'\0') + name45.substr(30));
}

TEST(SimCommands, TagChunksEnumerationAndItsLatch) {
  DeviceState device;
  Tag& tag = device.tags[2];  // slot 3, bus address 0xA4
  tag.present = true;
  std::iota(tag.eeprom.begin(), tag.eeprom.end(), std::uint8_t{0});

  // Chunk 2 holds EEPROM bytes 2 * 16 = 32..47, returned at reply bytes 3..18; with the iota fill
  // these are 32 and 47.
  Payload reply = answer(device, 0x20, bytes_at({{0, 0xA4}, {1, 2}}));
  EXPECT_EQ(reply[0], 0xA4);
  EXPECT_EQ(reply[1], 2);
  EXPECT_EQ(reply[kStatusOffset], kStatusDone);
  EXPECT_EQ(reply[3], 32);
  EXPECT_EQ(reply[18], 47);

  Payload written = bytes_at({{0, 0xA4}, {1, 15}});
  // Chunk 15 is the last of 16 sixteen-byte chunks and covers EEPROM bytes 240..255.
  for (std::size_t k = 0; k < 16; ++k) written[3 + k] = static_cast<std::uint8_t>(0xF0 + k);
  EXPECT_EQ(answer(device, 0x21, written)[kStatusOffset], kStatusDone);
  EXPECT_EQ(tag.eeprom[240], 0xF0);
  EXPECT_EQ(tag.eeprom[255], 0xFF);

  struct Case {
    const char* what;
    std::uint8_t code, address, chunk, status;
  };
  // Slot addresses step by 2 from 0xA4 for slot 3: 0xA6 is slot 4, 0xAE slot 8, and 0xB0 lies past
  // slot 8.
  const Case refused[] = {
      {"read of an empty slot", 0x20, 0xA6, 0, kStatusNoTag},
      {"write to an empty slot", 0x21, 0xAE, 0, kStatusNoTag},
      {"odd address", 0x20, 0xA5, 0, kStatusBadRequest},
      {"address past slot 8", 0x20, 0xB0, 0, kStatusBadRequest},
      {"chunk 16", 0x21, 0xA4, 16, kStatusBadRequest},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const auto before = tag.eeprom;
    EXPECT_EQ(answer(device, c.code, bytes_at({{0, c.address}, {1, c.chunk}, {3, 0x55}}))[kStatusOffset],
              c.status);
    // Each refusal leaves slot 3's EEPROM as it was, including the 0x55 sent at byte 3.
    EXPECT_EQ(tag.eeprom, before);
  }

  // 0x22 gives one byte per slot from offset 0 and another from offset 8; slot 3 is index 2 in
  // each.
  auto slot3 = [&] {
    const Payload slots = answer(device, 0x22);
    return std::pair{slots[2], slots[8 + 2]};
  };
  EXPECT_EQ(slot3(), std::pair(std::uint8_t{1}, std::uint8_t{1}));
  EXPECT_EQ(answer(device, 0x22)[3], 0) << "slot 4 is empty";
  tag.present = false;
  EXPECT_EQ(slot3(), std::pair(std::uint8_t{1}, std::uint8_t{1})) << "latched until cleared";
  // 0x23 clears the latch, so the next enumeration sees the tag gone.
  answer(device, 0x23);
  EXPECT_EQ(slot3(), std::pair(std::uint8_t{0}, std::uint8_t{0}));
}

TEST(SimCommands, RecordsWrittenAreReadBack) {
  // Each write payload, then the read that must give the same bytes back
  // at `same` offsets (pairs of offset and length).
  struct Case {
    const char* what;
    std::uint8_t write, read;
    std::vector<std::pair<std::size_t, std::size_t>> same;
  };
  // Throttle bytes 16 and 17 do not come back as written, so they are left out of its ranges.
  const Case cases[] = {
      {"clock", 0x11, 0x10, {{0, 14}}},
      {"ADC calibration", 0x15, 0x14, {{10, 4}}},
      {"settings", 0x41, 0x40, {{0, 32}}},
      {"temperature", 0x45, 0x44, {{0, 12}}},
      {"throttle", 0x71, 0x70, {{0, 16}, {18, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceState device;
    Payload written{};
    // Bytes 0x41 + 3i differ at every offset, so a shifted field would show.
    for (std::size_t i = 0; i < 32; ++i) written[i] = static_cast<std::uint8_t>(0x41 + 3 * i);
    EXPECT_EQ(answer(device, c.write, written)[kStatusOffset], kStatusDone);
    const Payload reply = answer(device, c.read);
    for (const auto& [off, len] : c.same) {
      for (std::size_t i = off; i < off + len; ++i) EXPECT_EQ(reply[i], written[i]) << "byte " << i;
    }
  }

  DeviceState device;  // fields the writes leave alone
  device.ppm.RunningOverTreshold = 77;
  device.adc.Vin = 1234;
  device.rtc.Error = 5;
  // A throttle write's bytes 16 and 17 do not reach RunningOverTreshold, an empty 0x15 leaves Vin
  // alone, and a 0x11 write sets the clock's Error back to 0.
  answer(device, 0x71, bytes_at({{16, 0xAA}, {17, 0xAA}}));
  answer(device, 0x15);
  answer(device, 0x11);
  EXPECT_EQ(device.ppm.RunningOverTreshold, 77);
  EXPECT_EQ(device.adc.Vin, 1234);
  EXPECT_EQ(device.rtc.Error, 0);

  device.params.Created = 45123.5;  // doubles travel as IEEE 754, little-endian
  // Created sits at bytes 8..15 of the 0x40 reply.
  EXPECT_EQ(get_f64(answer(device, 0x40), 8), 45123.5);
}

TEST(SimCommands, ModesFlashProductionAndRestart) {
  DeviceState device;
  // Byte 0 selects calibration mode: 1 turns it on, while 2 is refused and leaves it on.
  EXPECT_EQ(answer(device, 0x72, bytes_at({{0, 1}}))[kStatusOffset], kStatusDone);
  EXPECT_TRUE(device.ppm_calibration);
  EXPECT_EQ(answer(device, 0x72, bytes_at({{0, 2}}))[kStatusOffset], kStatusBadRequest);
  EXPECT_TRUE(device.ppm_calibration);

  // The flag at byte 2 counts a flash store and the flag at byte 12 a factory store; a request
  // with neither is refused and counts nothing.
  answer(device, 0x51, bytes_at({{2, 1}}));
  answer(device, 0x51, bytes_at({{12, 1}}));
  EXPECT_EQ(answer(device, 0x51)[kStatusOffset], kStatusBadRequest);
  EXPECT_EQ(device.flash_stores, 1);
  EXPECT_EQ(device.factory_stores, 1);

  Payload serial{};
  put_u32(serial, 0, 0x01020304);
  put_u16(serial, 4, 7);
  // Serial and hardware revision writes are refused until the production-mode pattern has been
  // sent.
  EXPECT_EQ(answer(device, 0xE1, serial)[kStatusOffset], kStatusRefused);
  EXPECT_EQ(device.revisions.u32DevSerialNumber, DeviceState{}.revisions.u32DevSerialNumber);
  Payload prod{};
  std::copy(ProductionModePattern.begin(), ProductionModePattern.end(), prod.begin());
  answer(device, 0xE1, prod);
  EXPECT_EQ(answer(device, 0xE1, serial)[kStatusOffset], kStatusDone);
  EXPECT_EQ(device.revisions.u32DevSerialNumber, 0x01020304u);
  EXPECT_EQ(device.revisions.wHWrev, 7);
  // reset_volatile drops production mode and calibration mode alike.
  reset_volatile(device);
  EXPECT_FALSE(device.production_mode);
  EXPECT_FALSE(device.ppm_calibration);

  EXPECT_EQ(run_command(device, 0x63, {}).kind, Kind::NoReply) << "unknown command";
  EXPECT_EQ(run_command(device, 0x80, {}).kind, Kind::NoReply) << "bootloader command";

  struct Case {
    const char* what;
    GuardPattern pattern;
    Kind kind;
    Mode into;
  };
  // From either mode, only the two restart patterns restart, each into its named mode; any other
  // pattern gets no reply.
  const Case restarts[] = {
      {"to the bootloader", GoToBootloaderPattern, Kind::Restart, Mode::Bootloader},
      {"to the application", GoToApplicationPattern, Kind::Restart, Mode::Application},
      {"wrong pattern", ProductionModePattern, Kind::NoReply, Mode::Application},
  };
  for (const Mode mode : {Mode::Application, Mode::Bootloader}) {
    for (const Case& c : restarts) {
      SCOPED_TRACE(std::string(c.what) + (mode == Mode::Bootloader ? " from boot" : " from app"));
      device.mode = mode;
      Payload request{};
      std::copy(c.pattern.begin(), c.pattern.end(), request.begin());
      const CommandOutcome out = run_command(device, 0xF1, request);
      EXPECT_EQ(out.kind, c.kind);
      if (c.kind == Kind::Restart) {
        EXPECT_EQ(out.restart_into, c.into);
      }
    }
  }

  device.mode = Mode::Bootloader;  // the bootloader serves no application command
  // Bytes 28..29 of the 0xE0 reply give the mode: 1 in the bootloader, 0 in the application.
  EXPECT_EQ(get_u16(answer(device, 0xE0), 28), 1);
  EXPECT_EQ(run_command(device, 0x40, {}).kind, Kind::NoReply);
  device.mode = Mode::Application;
  EXPECT_EQ(get_u16(answer(device, 0xE0), 28), 0);
}

}  // namespace
}  // namespace sim_commands_test
}  // namespace logger::sim
