// Host CPU per logger request/reply round trip.
// Workloads:
//   BM_RoundTrip/kvt    a throttle read (0x70): request built and scrambled by
//                       the driver, answered by the simulated logger with no
//                       delay, unscrambled, dispatched, parsed, callback run
//   BM_RoundTrip/plain  the same byte work written as one plain function:
//                       scramble, device decode and encode, unscramble, parse,
//                       callback (the floor any implementation pays)
//   BM_FramRead/kvt     a 16-packet FRAM buffer read through the transfer
//                       steps; items are round trips
//   BM_FirmwareWrite/kvt a full 131,072-word image written through the
//                       bootloader (pauses on the virtual clock); items are
//                       blocks; counters: round trips used and the minimum
//                       the protocol needs (36 pieces + 1 program per block)
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

#include <benchmark/benchmark.h>

#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/KeSU_USB_driver.h"
#include "link/ZuMEK_unit.h"
#include "link/link_platform.h"
#include "link/tests/sim/sim_logger.h"
#include "platform/core/virtual_clock_loop.h"

namespace {

using namespace logger;

// A connected host and simulated logger on one virtual-clock loop. Fields are built in declaration
// order, so each member gets already-built ones: loop, simulated logger, platform, driver, unit.
// The constructor runs up to 10 virtual seconds of startup traffic before any benchmark uses the
// rig.
struct Rig {
  plat::VirtualClockLoop loop;
  sim::SimLogger sim{loop};
  // A fixed seed and a constant clock value make every run exchange the same bytes.
  EventLoopLinkPlatform platform{loop, {.seed = 1u, .random = {}, .now = [] { return 45092.5; }, .show = {}}};
  TKesuUSBdriver usb{platform};
  TZuMEK zumek{usb, sim, platform};
  Rig() { loop.run_until_idle(std::chrono::seconds(10)); }
};

void BM_RoundTrip_kvt(benchmark::State& state) {
  Rig rig;
  // Skips instead of timing a link whose startup did not reach the hash-confirmed status.
  if (rig.usb.GetStatus() != KESU_USB_STATUS_HASH_CONFIRMED) {
    state.SkipWithError("not connected");
    return;
  }
  // The throttle norm the logger reports; the parsed copy is compared with 42 after the loop.
  rig.sim.state().ppm.CurrentNorm = 42;
  std::int64_t replies = 0;
  rig.zumek.CallBack_0x70 = [&](PTUsbDataBuf) { ++replies; };
  std::int64_t n = 0;
  for (auto _ : state) {
    rig.zumek.SendReadPPM();
    // With no reply delay, running the pending events finishes the whole request and reply inside
    // the iteration.
    rig.loop.process_pending();
    // Clearing every 1024 round trips bounds the transcript's growth over long runs.
    if (++n % 1024 == 0) rig.sim.clear_transcript();
  }
  // Exactly one callback per iteration, and the parsed norm of 42, confirm that no reply was lost
  // or misparsed.
  if (replies != n || rig.zumek.ZuMEKppmStruct.CurrentNorm != 42) state.SkipWithError("lost replies");
  state.SetItemsProcessed(n);
}

void BM_RoundTrip_plain(benchmark::State& state) {
  std::mt19937 rng(1);
  // Shared offset table: scrambling adds table[k+3] to byte k and unscrambling subtracts it, both
  // mod 256.
  std::array<std::uint8_t, 65> table{};
  for (auto& b : table) b = static_cast<std::uint8_t>(rng() % 255);
  // Index 7 carries 42, the value checked after the loop.
  std::array<std::uint16_t, 10> device_record{0, 0, 0, 0, 0, 0, 0, 42, 0, 0};
  std::array<std::uint16_t, 10> host_record{};
  std::int64_t replies = 0;
  std::function<void(const std::uint8_t*)> callback = [&](const std::uint8_t*) { ++replies; };
  for (auto _ : state) {
    // Host: build and scramble the request.
    std::array<std::uint8_t, 62> payload{};
    std::array<std::uint8_t, 65> out{};
    // The header bytes sum to the command mod 256, e.g. r = 200 gives 0x70 - 200 = 168, and 200 +
    // 168 = 368 = 0x70 + 256.
    const auto r = static_cast<std::uint8_t>(rng() % 255);
    out[1] = r;
    out[2] = static_cast<std::uint8_t>(0x70 - r);
    for (int k = 0; k < 62; ++k) out[k + 3] = static_cast<std::uint8_t>(payload[k] + table[k + 3]);
    benchmark::DoNotOptimize(out);
    // Device: decode, answer with the record, encode.
    std::array<std::uint8_t, 62> request{};
    for (int k = 0; k < 62; ++k) request[k] = static_cast<std::uint8_t>(out[k + 3] - table[k + 3]);
    benchmark::DoNotOptimize(request);
    std::array<std::uint8_t, 62> reply{};
    // Little-endian words, e.g. 42 becomes bytes 42, 0.
    for (int i = 0; i < 10; ++i) {
      reply[2 * i] = static_cast<std::uint8_t>(device_record[i]);
      reply[2 * i + 1] = static_cast<std::uint8_t>(device_record[i] >> 8);
    }
    // The reply's header sits at bytes 0 and 1, one byte earlier than in the request, but its
    // payload uses the same table offsets.
    std::array<std::uint8_t, 64> in{};
    const auto r2 = static_cast<std::uint8_t>(rng() % 255);
    in[0] = r2;
    in[1] = static_cast<std::uint8_t>(0x70 - r2);
    for (int k = 0; k < 62; ++k) in[k + 2] = static_cast<std::uint8_t>(reply[k] + table[k + 3]);
    benchmark::DoNotOptimize(in);
    // Host: unscramble, parse, call back.
    std::array<std::uint8_t, 64> data{};
    for (int k = 0; k < 62; ++k) data[k] = static_cast<std::uint8_t>(in[k + 2] - table[k + 3]);
    // This always passes here because r2 was chosen the same way, so replies equals the iteration
    // count.
    if (static_cast<std::uint8_t>(in[0] + in[1]) == 0x70) {
      for (int i = 0; i < 10; ++i) host_record[i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
      callback(data.data());
    }
  }
  if (host_record[7] != 42) state.SkipWithError("wrong record");
  state.SetItemsProcessed(replies);
}

void BM_FramRead_kvt(benchmark::State& state) {
  Rig rig;
  // RAM holds i mod 256, so any missing or misplaced byte fails the final comparison.
  for (std::size_t i = 0; i < rig.sim.state().ram.size(); ++i) rig.sim.state().ram[i] = static_cast<std::uint8_t>(i);
  std::int64_t done = 0;
  rig.zumek.CallBack_0x61 = [&](PTUsbDataBuf) { ++done; };
  for (auto _ : state) {
    rig.zumek.SendReadFramBufStart();
    rig.loop.process_pending();
    rig.sim.clear_transcript();
  }
  // Needs one completion per iteration and a host buffer equal to the simulated RAM byte for byte.
  if (done != static_cast<std::int64_t>(state.iterations()) || rig.zumek.FRAMdataBuf.Data != rig.sim.state().ram) {
    state.SkipWithError("incomplete transfer");
  }
  // Each transfer counts as its 16 packets.
  state.SetItemsProcessed(16 * done);
}

void BM_FirmwareWrite_kvt(benchmark::State& state) {
  plat::VirtualClockLoop loop;
  sim::SimLogger sim{loop};
  sim.state().mode = sim::Mode::Bootloader;
  sim.state().flash_busy_replies = 0;
  EventLoopLinkPlatform platform{loop, {.seed = 1u, .random = {}, .now = [] { return 45092.5; }, .show = {}}};
  TKesuUSBdriver usb{platform};
  TZuMEK zumek{usb, sim, platform};
  TKesuFwUpgrade fw{usb, platform, nullptr};
  zumek.SetReplyFilter(&fw);
  loop.run_until_idle(std::chrono::seconds(10));
  auto& image = fw.ZuMEKfwUpgradeDatFile;
  // The multiplier is odd, so i * 2654435761 mod 2^32 gives a distinct word for every index and
  // misordered writes show in the check.
  for (std::uint32_t i = 0; i < kFwBufferWords; ++i) image.Buffer[i] = i * 2654435761u;
  image.DWordLength = kFwBufferWords;
  std::size_t round_trips = 0;
  for (auto _ : state) {
    sim.clear_transcript();
    fw.ClearStatus();
    fw.WriteFWstart();
    // Up to one virtual hour lets every block, and any pauses, complete within the iteration.
    loop.run_until_idle(std::chrono::hours(1));
    // Counting 0x80 and 0x86 host-to-device commands stays outside the timing.
    state.PauseTiming();
    round_trips = sim.transcript().count(sim::Direction::HostToDevice, sim::EntryKind::Command, 0x80) +
                  sim.transcript().count(sim::Direction::HostToDevice, sim::EntryKind::Command, 0x86);
    state.ResumeTiming();
  }
  // Only the first 16 flash words are compared with the image.
  if (fw.GetStatus() != KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK ||
      sim.state().flash_words(16) != std::vector<std::uint32_t>(image.Buffer.begin(), image.Buffer.begin() + 16)) {
    state.SkipWithError("write failed");
  }
  // Blocks of 512 words: 131,072 / 512 = 256 blocks, so the minimum is 256 * 37 = 9,472 round
  // trips.
  const double blocks = kFwBufferWords / 512.0;
  state.counters["round_trips"] = static_cast<double>(round_trips);
  state.counters["minimum"] = blocks * 37;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks));
}

BENCHMARK(BM_RoundTrip_kvt)->Name("BM_RoundTrip/kvt");
BENCHMARK(BM_RoundTrip_plain)->Name("BM_RoundTrip/plain");
BENCHMARK(BM_FramRead_kvt)->Name("BM_FramRead/kvt");
BENCHMARK(BM_FirmwareWrite_kvt)->Name("BM_FirmwareWrite/kvt")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
