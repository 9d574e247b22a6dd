#include "link/tests/sim/sim_commands.h"

#include <algorithm>
#include <optional>

// Bootloader-mode commands of the simulated logger: who it is (0xE0 with
// wStatus = 1), restart (0xF1), and the flash commands that move a firmware
// image through the 2,048-byte block buffer (DeviceState::block):
//   0x80 host piece into the block buffer     0x81 block buffer piece to the host
//   0x85 flash into the block buffer          0x86 block buffer into flash
// Every other command gets no reply. Payload offsets are 0-based, words
// 16-bit and dwords 32-bit, little-endian. Reply bytes not listed are 0;
// request bytes not listed (the "zero" bytes included) are ignored.
//
// 0x80 request (write a piece) / 0x81 request (read a piece):
//  off size field   valid values                          bad value
//   0   2   offset  0..2047, offset + count <= 2048        status 2, nothing moved
//   2   1   count   1..58                                 status 2, nothing moved
//   3   1   -       0 (ignored)
//   4  58   data    0x80 only: `count` bytes
// Reply:
//   2   1   count   bytes accepted (0x80) or read (0x81); 0 when refused
//   3   1   status  0 done, 2 bad offset or count
//   4  58   data    0x81 only: the `count` bytes (0 past `count`)
//
// 0x85 request (flash into the block buffer) / 0x86 request (block buffer
// into flash):
//  off size field    valid values                                    bad value
//   0   4   address  inside the flash with `count`; 0x86 also a      status 2, nothing done
//                    multiple of 4
//   4   2   count    0x85: 1..2048; 0x86: 4..2048, a multiple of 4    status 2, nothing done
//   6   2   -        0 (ignored)
//   8   4   guard    FlashCommandGuardWord                           status 3, nothing done
// The guard is checked first. 0x85 copies `count` bytes of flash into the
// block buffer from its offset 0 (the rest of the buffer stays as it was).
// 0x86 programs the first `count` bytes of the block buffer at `address`;
// the bootloader erases as it programs, so the bytes are replaced whatever
// they held.
// Reply of 0x85: word 6 status (0 done, 2, 3).
// Replies of 0x86: an accepted request is answered flash_busy_replies times
// with word 6 = 8 (kStatusFlashBusy, word 4 = 0) and then once with word 4 =
// count (bytes written) and word 6 = 0; a refused one once with word 6 = 2
// or 3 and word 4 = 0.

namespace logger::sim {
namespace {

using Kind = CommandOutcome::Kind;

constexpr std::size_t kPieceOffset = 0;      // word
constexpr std::size_t kPieceCount = 2;       // byte
constexpr std::size_t kPieceDataOffset = 4;  // kFlashPieceSize bytes
static_assert(kPieceDataOffset + kFlashPieceSize == kPayloadSize);
static_assert(kPieceStatusOffset == kPieceCount + 1);

constexpr std::size_t kFlashAddress = 0;  // dword
constexpr std::size_t kFlashCount = 4;    // word: request count, 0x86 reply bytes written
constexpr std::size_t kFlashGuard = 8;    // dword
static_assert(kFlashStatusOffset == kFlashCount + 2 && kFlashStatusOffset + 2 == kFlashGuard);

CommandOutcome bootloader_reply(const Payload& reply) {
  return {Kind::Reply, reply, Mode::Bootloader, {}};
}

CommandOutcome refuse(std::uint8_t code, std::uint16_t status) {
  return bootloader_reply(bootloader_refusal(code, status));
}

// 0x80 and 0x81.
CommandOutcome block_piece(DeviceState& device, const Payload& request, bool write) {
  const std::uint8_t code = write ? 0x80 : 0x81;
  const std::size_t offset = get_u16(request, kPieceOffset);
  const std::size_t count = request[kPieceCount];
  if (count == 0 || count > kFlashPieceSize || offset > kFlashBlockSize - count) {
    return refuse(code, kStatusBadRequest);
  }
  const auto at = device.block.begin() + static_cast<std::ptrdiff_t>(offset);
  Payload reply{};
  reply[kPieceCount] = static_cast<std::uint8_t>(count);
  reply[kPieceStatusOffset] = kStatusDone;
  if (write) {
    std::copy_n(request.begin() + kPieceDataOffset, count, at);
    ++device.flash_pieces_received;
  } else {
    std::copy_n(at, count, reply.begin() + kPieceDataOffset);
  }
  return bootloader_reply(reply);
}

// The flash offset of `count` bytes at `address`, or nothing when they do
// not lie wholly inside the flash.
std::optional<std::size_t> flash_offset(const DeviceState& device, std::uint32_t address,
                                        std::size_t count) {
  if (address < kFlashBaseAddress) return std::nullopt;
  const std::size_t offset = address - kFlashBaseAddress;
  if (offset > device.flash.size() || count > device.flash.size() - offset) return std::nullopt;
  return offset;
}

// 0x85: flash into the block buffer.
CommandOutcome read_flash_block(DeviceState& device, const Payload& request) {
  if (get_u32(request, kFlashGuard) != FlashCommandGuardWord) return refuse(0x85, kStatusRefused);
  const std::size_t count = get_u16(request, kFlashCount);
  if (count == 0 || count > kFlashBlockSize) return refuse(0x85, kStatusBadRequest);
  const auto offset = flash_offset(device, get_u32(request, kFlashAddress), count);
  if (!offset) return refuse(0x85, kStatusBadRequest);
  std::copy_n(device.flash.begin() + static_cast<std::ptrdiff_t>(*offset), count, device.block.begin());
  ++device.flash_blocks_read;
  return bootloader_reply(Payload{});  // word 6 = 0: done
}

// 0x86: the block buffer into flash.
CommandOutcome program_flash_block(DeviceState& device, const Payload& request) {
  if (get_u32(request, kFlashGuard) != FlashCommandGuardWord) return refuse(0x86, kStatusRefused);
  const std::size_t count = get_u16(request, kFlashCount);
  const std::uint32_t address = get_u32(request, kFlashAddress);
  if (count == 0 || count % 4 != 0 || count > kFlashBlockSize || address % 4 != 0) {
    return refuse(0x86, kStatusBadRequest);
  }
  const auto offset = flash_offset(device, address, count);
  if (!offset) return refuse(0x86, kStatusBadRequest);
  std::copy_n(device.block.begin(), count, device.flash.begin() + static_cast<std::ptrdiff_t>(*offset));
  ++device.flash_blocks_programmed;

  Payload done{};
  put_u16(done, kFlashCount, static_cast<std::uint16_t>(count));
  put_u16(done, kFlashStatusOffset, kStatusDone);
  CommandOutcome out = bootloader_reply(done);
  Payload busy{};
  put_u16(busy, kFlashStatusOffset, kStatusFlashBusy);
  out.interim.assign(static_cast<std::size_t>(std::max(0, device.flash_busy_replies)), busy);
  return out;
}

}  // namespace

bool is_flash_command(std::uint8_t code) {
  return code == 0x80 || code == 0x81 || code == 0x85 || code == 0x86;
}

Payload bootloader_refusal(std::uint8_t code, std::uint16_t status) {
  Payload reply{};
  if (code == 0x80 || code == 0x81) {
    reply[kPieceCount] = 0;
    reply[kPieceStatusOffset] = static_cast<std::uint8_t>(status);
  } else {
    put_u16(reply, kFlashStatusOffset, status);
  }
  return reply;
}

CommandOutcome run_bootloader_command(DeviceState& device, std::uint8_t code, const Payload& request) {
  switch (code) {
    case 0x80: return block_piece(device, request, true);
    case 0x81: return block_piece(device, request, false);
    case 0x85: return read_flash_block(device, request);
    case 0x86: return program_flash_block(device, request);
    case 0xE0: return run_revisions_command(device);
    case 0xF1: return run_restart_command(request);
    default: return {};
  }
}

}  // namespace logger::sim
