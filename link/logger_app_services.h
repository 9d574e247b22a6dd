#pragma once
// What the logger link needs of the program above it, as small interfaces
// the program implements: the decoder of one FRAM counter record (the flight
// synchronisation's), the firmware-file object through which the firmware
// upgrade loads an image, and the reply filter that sees every reply before
// the logger object dispatches it (the firmware upgrade's).
#include <cstdint>
#include <span>
#include <string>

#include "link/KeSU_USB_driver.h"

namespace logger {

// Decodes the 5-byte counter record that starts at 1-based position iAtPos of
// the logger object's FRAM buffer: a 4-byte little-endian value and a check
// byte. True with Nb := the value when the 5 bytes sum to 0 modulo 256;
// False with Nb unchanged otherwise.
class FramCounterDecoder {
 public:
  virtual ~FramCounterDecoder() = default;
  virtual bool DecodeSingleFRAMflightPositon(int& Nb, int iAtPos) = 0;
};

// The firmware-file object: opens a firmware file and hands over its
// parameters and words. LoadFile raises the engine's exceptions on a missing,
// malformed or wrongly protected file.
class FirmwareFileSource {
 public:
  virtual ~FirmwareFileSource() = default;
  virtual bool LoadFile(const std::string& name) = 0;
  virtual bool ReadFwParamItems(std::u16string& PrjName, int& FwRev, double& RelDate, std::uint32_t& FwSize,
                                std::uint32_t& ui32CheckSum) = 0;
  // Fills the first FwSize words of pData (FwSize <= pData.size()); the
  // checksum is the sum modulo 2^32 of the stored values.
  virtual bool ReadFwDataItems(std::span<std::uint32_t> pData, std::uint32_t FwSize,
                               std::uint32_t& ui32CheckSum) = 0;
};

// Sees every reply first; answers KESU_USB_RET_VAL_MY_HANDLE to consume it.
class UsbReplyFilter {
 public:
  virtual ~UsbReplyFilter() = default;
  virtual KESU_USB_RET_VAL UsbFWupgradeIsrHandler(PTUsbDataBuf Data, std::uint8_t& CommandID) = 0;
};

}  // namespace logger
