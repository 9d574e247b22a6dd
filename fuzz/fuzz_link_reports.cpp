// Feeds arbitrary input reports from the device into the USB driver, the
// firmware upgrade's reply filter and the logger object, on a plain or a
// scrambled link, while transfers of every kind (battery-tag images and
// firmware blocks included) are under way. Nothing may crash, hang or read
// outside a buffer.
//
// Input: byte 0 bit 0 = scramble the link first; then a sequence of
// records: one control byte c, then (c & 0x7F) report bytes when c's top bit
// is clear, or, when it is set, the start of transfer (c & 0x0F).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/KeSU_USB_FW_Upgrade.h"
#include "link/KeSU_USB_driver.h"
#include "link/ZuMEK_unit.h"
#include "link/tests/link_test_util.h"

namespace {

using namespace logger;

void start_transfer(TZuMEK& z, TKesuFwUpgrade& fw, int which) {
  switch (which) {
    case 0: z.SendReadFramBufStart(); break;
    case 1: z.SendWriteFramBufStart(); break;
    case 2: z.SendReadSdcardBufStart(); break;
    case 3: z.SendWriteSdcardBufStart(); break;
    case 4: z.ZuMEKreadEepromStart(0xA0); break;
    case 5: z.ZuMEKwriteEepromStart(0xA2); break;
    case 6: z.ZuMEKencodeDataWriteEepromStart(0xA4); break;
    case 7: z.SendReadStringsStart(); break;
    case 8: z.SendWriteStringsStart(); break;
    case 9: z.SendRevReq(); break;
    case 10: z.SendWriteADC(); break;
    case 11: fw.WriteFWstart(); break;
    case 12: fw.ReadFWstart(); break;
    default: z.SendSimpleCmdOnly(static_cast<std::uint8_t>(0x10 + which)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  test::ScriptedPlatform platform({3, 141, 59, 26, 53, 58, 97, 93, 23, 84});
  test::FakeController controller;
  auto device = controller.add(LoggerUsbVendorID, LoggerUsbProductID, "fuzz:logger");
  TKesuUSBdriver usb(platform);
  TZuMEK zumek(usb, controller, platform);
  TKesuFwUpgrade fw(usb, platform, nullptr);
  fw.ZuMEKfwUpgradeDatFile.DWordLength = 700;  // two blocks, the second short
  fw.ZuMEKfwUpgradeDatFile.CurPos = 1;
  zumek.SetReplyFilter(&fw);
  // Every reply callback sends the next request, as the program's chains do.
  for (int code = 0; code < 256; ++code) {
    if (auto* slot = zumek.CallBackSlot(static_cast<std::uint8_t>(code))) {
      *slot = [&zumek, code](PTUsbDataBuf d) {
        if (d && (*d)[5] & 1) zumek.SendSimpleCmdOnly(static_cast<std::uint8_t>(code));
      };
    }
  }
  usb.HidCtlEnumerate(controller, device->info, 0,
                      [&zumek](PTUsbDataBuf d, std::uint8_t& code) { return zumek.USB_rx_isr(d, code); });
  if (data[0] & 1) {
    usb.SendHashScramblePacket();
    const auto& hs = device->written.back();
    device->handler(std::vector<std::uint8_t>(hs.begin() + 1, hs.end()));
  }
  std::size_t i = 1;
  while (i < size && device->handler) {
    const std::uint8_t c = data[i++];
    if (c & 0x80) {
      start_transfer(zumek, fw, c & 0x0F);
      continue;
    }
    const std::size_t n = std::min<std::size_t>(c & 0x7F, size - i);
    device->handler(std::vector<std::uint8_t>(data + i, data + i + n));
    i += n;
    device->written.clear();  // keep memory flat over long inputs
  }
  return 0;
}
