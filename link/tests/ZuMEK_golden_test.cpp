// Pins the wire format: a connect, a clock read, a settings write and a
// two-packet FRAM read with fixed random sources on both sides, compared
// byte for byte with a committed transcript. Set ZUMEK_UPDATE_GOLDEN=1 to
// rewrite the file after a deliberate change of the wire format.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "link/tests/sim_fixture.h"

namespace logger {
namespace ZuMEK_golden_test {
namespace {

// A fixed byte source that does not depend on the standard library's
// distributions: a 32-bit linear congruential generator.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint8_t operator()() {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
};

TEST(GoldenTranscript, WireFormatIsUnchanged) {
  plat::VirtualClockLoop loop;
  sim::SimLogger sim(loop);
  sim.set_seed(7);
  Lcg lcg;
  EventLoopLinkPlatform platform(loop, {.seed = {}, .random = lcg, .now = [] { return 45092.5; }, .show = {}});
  TKesuUSBdriver usb(platform);
  TZuMEK zumek(usb, sim, platform);
  loop.run_until_idle(std::chrono::seconds(10));
  ASSERT_EQ(usb.GetStatus(), KESU_USB_STATUS_HASH_CONFIRMED);

  ASSERT_EQ(zumek.SendReadRTC(), ZUMEK_UNIT_RET_OK);
  loop.run_until_idle(std::chrono::seconds(10));
  zumek.ZuMEKdataStruct.Model.Created = 45000.5;
  zumek.ZuMEKdataStruct.Accel.FlightTreshold = 500;
  ASSERT_EQ(zumek.SendWriteParams(), ZUMEK_UNIT_RET_OK);
  loop.run_until_idle(std::chrono::seconds(10));
  sim.faults().add(sim::Fault{.code = 0x61, .nth = 3, .action = sim::FaultAction::Drop});
  ASSERT_EQ(zumek.SendReadFramBufStart(), ZUMEK_UNIT_RET_OK);
  loop.run_until_idle(std::chrono::seconds(10));

  std::ostringstream text;
  for (const auto& entry : sim.transcript().entries()) {
    text << sim::format_entry(entry, true) << "\n    " << sim::raw_hex(entry) << "\n";
  }
  const std::string path = std::string(LINK_TEST_GOLDEN_DIR) + "/wire_transcript.txt";
  if (std::getenv("ZUMEK_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text.str();
    GTEST_SKIP() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text.str(), golden.str());
}

}  // namespace
}  // namespace ZuMEK_golden_test
}  // namespace logger
