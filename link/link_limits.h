#pragma once
// The bounds of every wait of the logger link, in one place: how long a
// transfer step waits for its reply and how often it is sent again, how long
// the connect sequence tries, and when a firmware write or read-back counts
// as stalled. Whatever the logger does (answers late, wrongly or never, or
// leaves the bus), each multi-step action of the link ends within these and
// reports how it ended.
#include <cstdint>

namespace logger {

// --- connect sequence (ZuMEK_unit.cpp) ---------------------------------------
// Handshake sends tried before the logger counts as not connected.
inline constexpr int kHandshakeTries = 5;
// How long the revision request is repeated before the logger counts as not
// connected.
inline constexpr std::uint64_t kRevisionPollMs = 3000;

// --- multi-packet transfers: battery tag, FRAM, SD card, strings -------------
// How long one step (a packet, tag chunk or string chunk) waits for a reply
// that echoes it. A report's round trip takes a few milliseconds; this leaves
// room for a busy bus and still lets a resend finish inside the 1 s that the
// application's flight synchronisation gives one step.
inline constexpr std::uint32_t kReplyTimeoutMs = 250;
// Resends of one step, whatever the cause: its reply did not come in time
// (or never echoed it), or it reported a failure (status byte 2 not 0). One
// more ends the transfer, and its callback receives the failure.
inline constexpr int kTransferResendLimit = 5;

// --- firmware write and read-back (KeSU_USB_FW_Upgrade.cpp) ------------------
// A piece or block that the bootloader refuses, or answers with impossible
// counts, goes again at most this many times before the operation fails.
inline constexpr int kFlashRetryLimit = 3;
// A write or read-back without progress for this long fails. The bootloader's
// replies carry no offset, so a late reply cannot be told from the answer to
// a resend: a lost reply ends the operation rather than being resent.
inline constexpr std::uint64_t kFlashStallTimeoutMs = 5000;
// The bootloader answers a block it is still programming with "in progress"
// replies, each of which counts as progress; past this time after the
// block's 0x86 they no longer do, so a bootloader that stays busy ends the
// write kFlashStallTimeoutMs later. Programming a block, erase included,
// takes a few seconds at the very most.
inline constexpr std::uint64_t kFlashProgramLimitMs = 30000;

}  // namespace logger
