// The simulated logger's bootloader, driven by a host that builds its
// reports by hand: the block buffer filled and read in pieces, flash
// programmed and copied back, refusals, and faults on its replies.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/tests/sim/sim_commands.h"
#include "link/tests/sim/sim_logger.h"
#include "link/tests/sim/tests/sim_test_host.h"
#include "platform/core/virtual_clock_loop.h"

namespace logger::sim {
namespace sim_bootloader_test {
namespace {

using std::chrono::milliseconds;
using testing::Reply;
using testing::TestHost;
using Block = std::vector<std::uint8_t>;

// What flash_words returns for a word whose four bytes are 0xFF, i.e. flash that was never
// programmed.
constexpr std::uint32_t kErased = 0xFFFFFFFF;

// A full block whose byte i is (i * 13 + seed) mod 256; seed 5 starts 05 12 1F, and different
// seeds give different blocks at the same offsets.
Block pattern(std::uint8_t seed) {
  Block block(kFlashBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return block;
}

// Assembles word `word` least significant byte first, as flash_words does, so block data compares
// directly with flash words.
std::uint32_t word_at(const Block& block, std::size_t word) {
  return static_cast<std::uint32_t>(block[4 * word]) | (static_cast<std::uint32_t>(block[4 * word + 1]) << 8) |
         (static_cast<std::uint32_t>(block[4 * word + 2]) << 16) |
         (static_cast<std::uint32_t>(block[4 * word + 3]) << 24);
}

// 0x80 / 0x81 request; `data` (0x80) supplies `count` bytes from `offset`.
Payload piece(std::uint16_t offset, std::uint8_t count, const Block* data = nullptr) {
  // Offset is a little-endian word at 0, count byte 2, data from byte 4; the copy stops at the
  // block's end, so bytes of a piece reaching past it stay zero.
  Payload request{};
  put_u16(request, 0, offset);
  request[2] = count;
  if (data != nullptr) {
    for (std::size_t i = 0; i < count && offset + i < data->size(); ++i) request[4 + i] = (*data)[offset + i];
  }
  return request;
}

// 0x85 / 0x86 request.
Payload flash_request(std::uint32_t address, std::uint16_t count,
                      std::uint32_t guard = FlashCommandGuardWord) {
  // Address dword at 0, count word at 4, guard dword at 8; the default guard is accepted, and the
  // tests pass another one to get a refusal.
  Payload request{};
  put_u32(request, 0, address);
  put_u16(request, 4, count);
  put_u32(request, 8, guard);
  return request;
}

// Fills the block buffer as the host does: pieces of 58 bytes, the last one
// shorter. Returns the number of pieces.
int write_block(TestHost& host, const Block& data) {
  int pieces = 0;
  // min() clips only the piece starting at 2030, to 2048 - 2030 = 18 bytes; every other offset
  // steps by 58.
  for (std::size_t off = 0; off < kFlashBlockSize; off += kFlashPieceSize, ++pieces) {
    const auto count = static_cast<std::uint8_t>(std::min(kFlashPieceSize, kFlashBlockSize - off));
    const Payload reply = host.ask(0x80, piece(static_cast<std::uint16_t>(off), count, &data));
    // EXPECT rather than ASSERT records a mismatch but keeps the loop going, so every piece is
    // still sent.
    EXPECT_EQ(reply[2], count) << "accepted, offset " << off;
    EXPECT_EQ(reply[kPieceStatusOffset], kStatusDone) << "offset " << off;
  }
  return pieces;
}

Block read_block(TestHost& host) {
  Block out;
  for (std::size_t off = 0; off < kFlashBlockSize; off += kFlashPieceSize) {
    const auto count = static_cast<std::uint8_t>(std::min(kFlashPieceSize, kFlashBlockSize - off));
    const Payload reply = host.ask(0x81, piece(static_cast<std::uint16_t>(off), count));
    EXPECT_EQ(reply[2], count);
    EXPECT_EQ(reply[kPieceStatusOffset], kStatusDone);
    // Reply bytes 4 onward hold the piece; appending exactly `count` of them rebuilds the block in
    // order, 2048 bytes when every piece succeeds.
    out.insert(out.end(), reply.begin() + 4, reply.begin() + 4 + count);
  }
  return out;
}

// A logger that starts in its bootloader, on a scrambled link.
class SimBootloader : public ::testing::Test {
 protected:
  SimBootloader() {
    // Set before the host's first command, the handshake, so the logger comes up in its bootloader
    // rather than the application.
    sim_.state().mode = Mode::Bootloader;
    host_.handshake();
  }

  plat::VirtualClockLoop loop_;
  SimLogger sim_{loop_};
  TestHost host_{loop_, sim_};
};

TEST_F(SimBootloader, BlockWrittenInPiecesIsProgrammedAfterBusyRepliesAndReadBack) {
  EXPECT_EQ(get_u16(host_.ask(0xE0), 28), 1) << "wStatus: bootloader";
  DeviceState& device = sim_.state();
  // Two busy replies come before the final one, and the 10 ms delay spaces each reply from the one
  // before.
  device.flash_busy_replies = 2;
  sim_.set_reply_delay(milliseconds(10));
  const Block data = pattern(5);
  EXPECT_EQ(write_block(host_, data), 36) << "35 pieces of 58 bytes and one of 18";
  EXPECT_EQ(device.flash_pieces_received, 36);

  // Block 2: two "in progress" replies, then the final one, 10 ms apart.
  sim_.clear_transcript();
  const std::vector<Reply> replies =
      host_.exchange(0x86, flash_request(kFlashBaseAddress + kFlashBlockSize, kFlashBlockSize));
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(get_u16(replies[i].payload, kFlashStatusOffset), kStatusFlashBusy);
    EXPECT_EQ(get_u16(replies[i].payload, 4), 0);
  }
  EXPECT_EQ(get_u16(replies[2].payload, 4), kFlashBlockSize) << "bytes written";
  EXPECT_EQ(get_u16(replies[2].payload, kFlashStatusOffset), kStatusDone);
  const auto& entries = sim_.transcript().entries();
  // The transcript was cleared just before, so it holds the host's 0x86 and its three replies, at
  // +10, +20 and +30 ms.
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(entries[i].tick_ms - entries[0].tick_ms, 10 * i);
  EXPECT_EQ(device.flash_blocks_programmed, 1);

  const std::vector<std::uint32_t> words = device.flash_words(1024);
  ASSERT_EQ(words.size(), 1024u);
  // The block went to byte offset 2048, word 512, so words 0 to 511 stay erased and 512 to 1023
  // are the pattern word for word.
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(words[i], kErased) << "word " << i;
    ASSERT_EQ(words[512 + i], word_at(data, i)) << "word " << 512 + i;
  }

  // A short block programs only its count.
  EXPECT_EQ(get_u16(host_.exchange(0x86, flash_request(kFlashBaseAddress, 8)).back().payload, 4), 8);
  // The 8-byte program wrote words 0 and 1 from the front of the still-filled block buffer; word 2
  // stays erased.
  EXPECT_EQ(device.flash_words(3), (std::vector<std::uint32_t>{word_at(data, 0), word_at(data, 1), kErased}));

  // Power cycle: the block buffer is gone, the flash and the mode stay.
  sim_.set_reply_delay(milliseconds(0));
  // Leaving the bus ends the open handle and returns the link to plain, hence reopen and a fresh
  // handshake; coming back zeroes the block buffer.
  sim_.unplug();
  sim_.plug_in();
  host_.reopen();
  host_.handshake();
  EXPECT_EQ(get_u16(host_.ask(0xE0), 28), 1);
  EXPECT_EQ(read_block(host_), Block(kFlashBlockSize, 0));

  // Copying back the block programmed before the power cycle shows the flash kept it.
  EXPECT_EQ(get_u16(host_.ask(0x85, flash_request(kFlashBaseAddress + kFlashBlockSize, kFlashBlockSize)),
                    kFlashStatusOffset),
            kStatusDone);
  EXPECT_EQ(read_block(host_), data);
  // A shorter copy replaces only the front of the buffer.
  EXPECT_EQ(get_u16(host_.ask(0x85, flash_request(kFlashBaseAddress + 8, 5)), kFlashStatusOffset),
            kStatusDone);
  Block expected = data;
  // Flash from base + 8 is word 2 onward, never programmed, so the five copied bytes are 0xFF and
  // bytes 5 onward keep the earlier copy.
  std::fill_n(expected.begin(), 5, 0xFF);
  EXPECT_EQ(read_block(host_), expected);
  EXPECT_EQ(device.flash_blocks_read, 2);
}

TEST_F(SimBootloader, RequestsOutsideTheBufferOrFlashOrWithoutGuardAreRefused) {
  DeviceState& device = sim_.state();
  // With three busy replies set, a refused 0x86 that went on to program would answer four times
  // instead of once.
  device.flash_busy_replies = 3;
  write_block(host_, pattern(9));
  std::vector<std::uint32_t> image(1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint32_t>(i * 0x01010101u);
  // Programs a known image into the first 1024 words so each case's checks can see any change to
  // flash.
  device.set_flash_words(image);
  const DeviceState before = device;

  struct Case {
    std::string what;
    std::uint8_t code;
    Payload request;
    std::uint16_t status;
  };
  std::vector<Case> cases;
  for (const std::uint8_t code : {0x80, 0x81}) {
    const std::string c = code == 0x80 ? "0x80 " : "0x81 ";
    cases.push_back({c + "count 0", code, piece(0, 0), kStatusBadRequest});
    cases.push_back({c + "count 59", code, piece(0, 59), kStatusBadRequest});
    // 1991 + 58 = 2049 ends one byte past the 2048-byte buffer; 1990 + 58, tried after the cases,
    // ends exactly on it.
    cases.push_back({c + "one byte past the buffer", code, piece(1991, 58), kStatusBadRequest});
    cases.push_back({c + "offset past the buffer", code, piece(0xFFFF, 1), kStatusBadRequest});
  }
  const std::uint32_t end = kFlashBaseAddress + kFlashSize;
  for (const std::uint8_t code : {0x85, 0x86}) {
    const std::string c = code == 0x85 ? "0x85 " : "0x86 ";
    // Only the guard check answers kStatusRefused; every size or range case below answers
    // kStatusBadRequest.
    cases.push_back({c + "wrong guard", code, flash_request(kFlashBaseAddress, 2048, FlashCommandGuardWord ^ 1),
                     kStatusRefused});
    cases.push_back({c + "count 0", code, flash_request(kFlashBaseAddress, 0), kStatusBadRequest});
    cases.push_back({c + "count 2052", code, flash_request(kFlashBaseAddress, 2052), kStatusBadRequest});
    cases.push_back({c + "below the flash", code, flash_request(kFlashBaseAddress - 4, 4), kStatusBadRequest});
    // end - 4 plus 8 bytes ends 4 bytes past the last flash byte.
    cases.push_back({c + "past the end", code, flash_request(end - 4, 8), kStatusBadRequest});
    // 0xFFFFFFFC + 8 wraps to 4 in 32-bit arithmetic; the device must still treat it as past the
    // end.
    cases.push_back({c + "address wraps", code, flash_request(0xFFFFFFFC, 8), kStatusBadRequest});
  }
  // Only 0x86 needs whole words at word addresses; the 5-byte 0x85 from base + 8 and the 1-byte
  // one at end - 1 are accepted.
  cases.push_back({"0x86 count not whole words", 0x86, flash_request(kFlashBaseAddress, 6), kStatusBadRequest});
  cases.push_back({"0x86 address not on a word", 0x86, flash_request(kFlashBaseAddress + 2, 4), kStatusBadRequest});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Reply> replies = host_.exchange(c.code, c.request);
    ASSERT_EQ(replies.size(), 1u) << "one reply, no \"in progress\"";
    const Payload& reply = replies[0].payload;
    if (c.code == 0x80 || c.code == 0x81) {
      EXPECT_EQ(reply[2], 0) << "nothing accepted";
      EXPECT_EQ(reply[kPieceStatusOffset], c.status);
    } else {
      EXPECT_EQ(get_u16(reply, 4), 0);
      EXPECT_EQ(get_u16(reply, kFlashStatusOffset), c.status);
    }
    EXPECT_EQ(device.block, before.block);
    EXPECT_TRUE(device.flash == before.flash);
    EXPECT_EQ(device.flash_pieces_received, before.flash_pieces_received);
    EXPECT_EQ(device.flash_blocks_read, before.flash_blocks_read);
    EXPECT_EQ(device.flash_blocks_programmed, before.flash_blocks_programmed);
  }

  // The last bytes of the buffer and of the flash are in range.
  EXPECT_EQ(host_.ask(0x80, piece(1990, 58))[kPieceStatusOffset], kStatusDone);
  // end - 1 is the last flash byte, still erased, so the one byte copied into block[0] is 0xFF.
  EXPECT_EQ(get_u16(host_.ask(0x85, flash_request(end - 1, 1)), kFlashStatusOffset), kStatusDone);
  EXPECT_EQ(device.block[0], 0xFF);
  // The last whole flash word is programmed from the buffer's first 4 bytes; only this accepted
  // 0x86 is counted.
  EXPECT_EQ(get_u16(host_.exchange(0x86, flash_request(end - 4, 4)).back().payload, 4), 4);
  EXPECT_EQ(device.flash_blocks_programmed, 1);

  // The application does not serve the flash commands at all.
  device.mode = Mode::Application;
  // Setting mode directly switches the logger without a restart; the flash commands then get no
  // reply at all, not a refusal.
  const std::vector<std::uint8_t> flash_before = device.flash;
  EXPECT_TRUE(host_.exchange(0x80, piece(0, 4)).empty());
  EXPECT_TRUE(host_.exchange(0x85, flash_request(kFlashBaseAddress, 4)).empty());
  EXPECT_TRUE(host_.exchange(0x86, flash_request(kFlashBaseAddress, 4)).empty());
  EXPECT_TRUE(device.flash == flash_before);
}

// Each fault action on a bootloader reply, as the host sees it; a fresh
// logger (one "in progress" reply before the final 0x86 reply) per case.
TEST(SimBootloaderFaults, EachActionShowsAtTheHost) {
  using Check = std::function<void(SimLogger&, TestHost&, plat::VirtualClockLoop&)>;
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    Check check;
  };
  // One full block at the flash base; with the default of one busy reply, its 0x86 answers twice.
  const Payload program = flash_request(kFlashBaseAddress, kFlashBlockSize);
  const Block data = pattern(1);
  const Case cases[] = {
      {"patch the accepted count of 0x80",
       {{.code = 0x80, .action = FaultAction::Patch, .offset = 2, .bytes = {0}}},
       [&](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         const Payload reply = host.ask(0x80, piece(0, 58, &data));
         // The patch rewrites byte 2 of the reply only; its status stays done.
         EXPECT_EQ(reply[2], 0);
         EXPECT_EQ(reply[kPieceStatusOffset], kStatusDone);
         EXPECT_EQ(sim.state().block[57], data[57]) << "the device took the piece all the same";
         EXPECT_EQ(host.ask(0x80, piece(0, 58, &data))[2], 58) << "only the first occurrence";
       }},
      {"patch the final 0x86 reply; bytes past the payload left out",
       {{.code = 0x86, .action = FaultAction::Patch, .offset = 4, .bytes = {0x00, 0x04}},
        {.code = 0x86, .action = FaultAction::Patch, .offset = 60, .bytes = {1, 2, 3}}},
       [&](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         const std::vector<Reply> replies = host.exchange(0x86, program);
         ASSERT_EQ(replies.size(), 2u);
         EXPECT_EQ(get_u16(replies[0].payload, kFlashStatusOffset), kStatusFlashBusy);
         EXPECT_EQ(get_u16(replies[0].payload, 4), 0) << "the busy reply is untouched";
         // Patch bytes 00 04 read little-endian as 0x0400 = 1024, half the 2048 bytes actually
         // programmed.
         EXPECT_EQ(get_u16(replies[1].payload, 4), 1024) << "bytes written";
         EXPECT_EQ(get_u16(replies[1].payload, kFlashStatusOffset), kStatusDone);
         // The second patch starts at offset 60 of the 62-byte payload, so 1 and 2 land and 3 is
         // left out.
         EXPECT_EQ(replies[1].payload[60], 1);
         EXPECT_EQ(replies[1].payload[61], 2);
         EXPECT_EQ(sim.state().flash_blocks_programmed, 1);
       }},
      {"status in each flash reply's own status field",
       {{.code = 0x80, .action = FaultAction::Status, .status = 5},
        {.code = 0x81, .action = FaultAction::Status, .status = 5},
        {.code = 0x85, .action = FaultAction::Status, .status = 5},
        {.code = 0x86, .action = FaultAction::Status, .status = 5}},
       [&](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         for (const std::uint8_t code : {0x80, 0x81}) {
           const Payload reply = host.ask(code, piece(0, 58, &data));
           // A status fault replaces the status and the device does not carry out the command, so
           // the accepted count is 0.
           EXPECT_EQ(reply[2], 0) << int{code};
           EXPECT_EQ(reply[kPieceStatusOffset], 5) << int{code};
         }
         EXPECT_EQ(get_u16(host.ask(0x85, program), kFlashStatusOffset), 5);
         const std::vector<Reply> replies = host.exchange(0x86, program);
         ASSERT_EQ(replies.size(), 1u) << "a refusal has no busy replies";
         EXPECT_EQ(get_u16(replies[0].payload, kFlashStatusOffset), 5);
         EXPECT_EQ(sim.state().block, decltype(sim.state().block){}) << "nothing written";
         EXPECT_EQ(sim.state().flash_words(1)[0], kErased) << "nothing programmed";
       }},
      {"drop the final 0x86 reply", {{.code = 0x86, .action = FaultAction::Drop}},
       [&](SimLogger& sim, TestHost& host, plat::VirtualClockLoop&) {
         const std::vector<Reply> replies = host.exchange(0x86, program);
         ASSERT_EQ(replies.size(), 1u);
         // Only the busy reply arrives; a dropped reply never reaches the host or the transcript.
         EXPECT_EQ(get_u16(replies[0].payload, kFlashStatusOffset), kStatusFlashBusy);
         EXPECT_EQ(sim.state().flash_blocks_programmed, 1) << "carried out";
       }},
      {"duplicate the final 0x86 reply", {{.code = 0x86, .action = FaultAction::Duplicate}},
       [&](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         const std::vector<Reply> replies = host.exchange(0x86, program);
         ASSERT_EQ(replies.size(), 3u);
         EXPECT_EQ(get_u16(replies[0].payload, kFlashStatusOffset), kStatusFlashBusy);
         EXPECT_EQ(replies[1].payload, replies[2].payload);
         EXPECT_EQ(get_u16(replies[2].payload, 4), kFlashBlockSize);
       }},
      {"delay moves every 0x86 reply",
       {{.code = 0x86, .action = FaultAction::Delay, .delay = milliseconds(50)}},
       [&](SimLogger&, TestHost& host, plat::VirtualClockLoop& loop) {
         // send returns no error; the 50 ms delay holds both replies, so none have arrived at 49
         // ms and both arrive at 50.
         ASSERT_FALSE(host.send(0x86, program));
         loop.run_for(milliseconds(49));
         EXPECT_TRUE(host.inbox().empty());
         loop.run_for(milliseconds(1));
         EXPECT_EQ(host.take().size(), 2u);
       }},
      {"stale 0x81 reply first", {{.code = 0x81, .nth = 2, .action = FaultAction::Stale}},
       [&](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         // The first 0x81's reply (count 10) becomes the last reply of that code; the second 0x81,
         // nth = 2, gets that stale reply before its own.
         host.exchange(0x81, piece(0, 10));
         const std::vector<Reply> replies = host.exchange(0x81, piece(0, 20));
         ASSERT_EQ(replies.size(), 2u);
         EXPECT_EQ(replies[0].payload[2], 10) << "the earlier piece again";
         EXPECT_EQ(replies[1].payload[2], 20);
       }},
      {"truncate the 0x85 reply", {{.code = 0x85, .action = FaultAction::Truncate, .length = 6}},
       [&](SimLogger&, TestHost& host, plat::VirtualClockLoop&) {
         const std::vector<Reply> replies = host.exchange(0x85, program);
         ASSERT_EQ(replies.size(), 1u);
         EXPECT_EQ(replies[0].data.size(), 6u);
       }},
      {"fail the 0x86 write", {{.code = 0x86, .action = FaultAction::FailWrite}},
       [&](SimLogger& sim, TestHost& host, plat::VirtualClockLoop& loop) {
         // FailWrite makes write_report fail with io_error and the command is never run, so no
         // reply comes and nothing is programmed.
         EXPECT_EQ(host.send(0x86, program), std::errc::io_error);
         loop.run_until_idle();
         EXPECT_TRUE(host.take().empty());
         EXPECT_EQ(sim.state().flash_blocks_programmed, 0);
       }},
  };
  // Each case gets its own loop, logger and host, so faults and flash from one case cannot leak
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::VirtualClockLoop loop;
    SimLogger sim(loop);
    sim.state().mode = Mode::Bootloader;
    TestHost host(loop, sim);
    host.handshake();
    for (const Fault& fault : c.faults) sim.faults().add(fault);
    c.check(sim, host, loop);
    EXPECT_TRUE(sim.faults().all_fired());
  }
}

}  // namespace
}  // namespace sim_bootloader_test
}  // namespace logger::sim
