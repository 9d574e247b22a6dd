#pragma once
// The logger protocol's free constants: the values that the host program and
// the logger's firmware must agree on and that nothing else fixes. The host
// (this library) and the simulated logger of the tests both take them from
// here, and the udev rule that gives the desktop user access to the logger
// is generated from the identifiers below (platform/hid/CMakeLists.txt).
//
// The program only talks to loggers, and reads firmware files, that were
// built with these values.
#include <array>
#include <cstdint>

namespace logger {

// The update server of the web upgrade (https only): its folder "updates/"
// holds the manifest and the archives that the manifest names.
inline constexpr char kUpdateBaseAddress[] = "https://updates.zumek.example/";
// The file name under which the program's executable is distributed inside
// the application archive, and under which the upgrade restarts it.
inline constexpr char kAppExecutableName[] = "ZuMEK";

// USB identifiers of the logger, in the application and in the bootloader.
inline constexpr std::uint16_t LoggerUsbVendorID = 0x1209;
inline constexpr std::uint16_t LoggerUsbProductID = 0x0004;

// Handshake reports carry this value as (byte 1 + byte 2) mod 256. It differs
// from every command code, so no reply is ever taken for a handshake echo.
inline constexpr std::uint8_t LinkHandshakeMarker = 0x5A;

// Payload bytes 0 to 3 that the logger's firmware requires before it obeys
// the production-mode command (0xE1) and the restart commands (0xF1).
using GuardPattern = std::array<std::uint8_t, 4>;
inline constexpr GuardPattern ProductionModePattern = {0x50, 0x52, 0x4F, 0x44};   // "PROD"
inline constexpr GuardPattern GoToBootloaderPattern = {0x42, 0x4F, 0x4F, 0x54};   // "BOOT"
inline constexpr GuardPattern GoToApplicationPattern = {0x41, 0x50, 0x50, 0x4C};  // "APPL"

// The bootloader obeys the flash commands 0x85 (read a block) and 0x86
// (program a block) only with this word in payload bytes 8 to 11.
inline constexpr std::uint32_t FlashCommandGuardWord = 0x5AFE0F1A;

// The logger's flash: the image's word 1 is programmed at this address, in
// blocks of 2,048 bytes through the bootloader's block buffer.
inline constexpr std::uint32_t kFlashBaseAddress = 0x08008000;
inline constexpr std::size_t kFlashBlockSize = 2048;
inline constexpr std::size_t kFlashPieceSize = 58;  // bytes per 0x80 / 0x81 report

// Battery-tag image scrambling: byte p (1-based, p <= 208) is stored so that
// plain = stored[p] + (NuvekScrambleMultiplier * p) mod 256 + stored[p - d],
// the last term only when p > d = NuvekScrambleDistance (modulo 256).
inline constexpr std::uint8_t NuvekScrambleMultiplier = 0x3B;
inline constexpr std::uint8_t NuvekScrambleDistance = 3;

// Firmware-file word scrambling: row i (0-based) of a firmware file's word
// table stores word w[n - 1 - i] of an n-word image as
// (w + FirmwareFileScrambleAddend + i * FirmwareFileScrambleMultiplier)
// modulo 2^32; files are exchangeable only between builds with this pair.
inline constexpr std::uint32_t FirmwareFileScrambleMultiplier = 0x9E3779B1;
inline constexpr std::uint32_t FirmwareFileScrambleAddend = 0x6A09E667;

// Report and payload sizes of the link.
inline constexpr std::size_t kReportSize = 65;      // report ID + 64 data bytes
inline constexpr std::size_t kReportDataSize = 64;  // what an input report delivers
inline constexpr std::size_t kPayloadSize = 62;     // report bytes 3 to 64

}  // namespace logger
