// Request builders of TZuMEK and the steps of its multi-packet transfers.
//
// Request payloads (0-based offsets in the 62-byte payload; words 16-bit,
// dwords 32-bit, doubles IEEE, little-endian; undefined bytes are 0). "mark"
// = sets State to ZUMEK_UNIT_RX_REQ before sending.
//  code  builder                         mark  payload
//  0x10  SendReadRTC                     yes   empty
//  0x11  SendWriteCurrentRTC             yes   words 0 year-2000 (0 before 2000), 2 month, 4 zero,
//                                              6 day, 8 hour, 10 minute, 12 second (local time)
//  0x14  SendReadADC                     yes   empty
//  0x15  SendWriteADC                    guard words 10 iKx, 12 iQ
//  0x20  ZuMEKreadEeprom...              no    0 device address, 1 chunk, 2 zero
//  0x21  ZuMEKwriteEeprom...             no    0 device address, 1 chunk, 2 zero, 3..18 chunk bytes
//  0x22  SendReadNUVEKenum               no    empty
//  0x23  SendWriteClearNUVEKenum         no    empty
//  0x30  SendReadStrings...              no    0 chunk
//  0x31  SendWriteStrings...             no    0 chunk, 1 = 60, 2..61 thirty UTF-16 characters
//  0x40  SendReadParams                  yes   empty
//  0x41  SendWriteParams                 yes   the 0x40 reply layout (ZuMEK_unit.cpp)
//  0x44  SendReadLM73                    yes   empty
//  0x45  SendWriteLM73                   no    words 0..10: the six LM73 fields
//  0x50  SendRdFlashStatus               yes   empty
//  0x51  SendWriteToGlobalFlash          yes   byte 2 = 1
//  0x51  SendWriteFactorySettingsToFlash guard byte 12 = 1
//  0x60  SendWriteFram...                no    0 packet, 1 count, 2 zero, 3.. the packet's bytes
//  0x61  SendReadFram...                 no    0 packet, 1 count, 2 zero
//  0x62  SendWriteBufToFramCmd           no    bytes 2 and 9 = 1
//  0x62  SendCopyBufFromFramCmd          no    bytes 0 and 7 = 1
//  0x62  SendCopyFramToRamCmd            no    bytes 0, 5 and 7 = 1
//  0x70  SendReadPPM                     yes   empty
//  0x71  SendWritePPM                    no    words 0 MaxTick, 2 MinTick, 4 Current, 6 DeadBand,
//                                              8 Flags, 10 Treshold, 12 Delay, 14 CurrentNorm,
//                                              18 Calibration
//  0x72  SendWritePPMcalibration         yes   byte 0 = 1 enter / 0 leave calibration
//  0x90  SendWriteSdcard...              no    as 0x60
//  0x91  SendReadSdcard...               no    as 0x61
//  0x92  SendWriteBufToSdcardCmd         no    bytes 2 and 7 = 1
//  0x92  SendReadBufFromSdcardCmd,
//        SendCopySdcardToRamCmd          no    bytes 0 and 5 = 1
//  0x92  SendEraseAllSDcard              no    byte 8 = 1
//  0x93  SendReadSDcardStatus            yes   empty
//  0x94  SendWriteSdcardAddress          yes   dword 0 byte address on the card
//  0xA0  SendReadACCEL                   yes   empty
//  0xE0  SendRevReq                      yes   empty
//  0xE1  SendEnableProductionMode        yes   bytes 0..3 ProductionModePattern
//  0xE1  SendWriteSerialNumberAndHWRev   yes   dword 0 serial number, word 4 wHWrev
//  0xF1  SendGoToBotloader / ...Application yes bytes 0..3 the guard pattern
//
// Results: every builder answers ZUMEK_UNIT_RET_OK when its report was
// written and ZUMEK_UNIT_BUSY when the driver refused it (the two FRAM/SD
// read starts answer ZUMEK_UNIT_ERROR); the guarded ones answer BUSY without
// sending while a marked request is outstanding. A marked request that could
// not be sent leaves State as it was, so the guarded builders stay usable.
//
// Transfers. Each reply echoes the packet (or chunk, or string) index it
// answers; a reply for another index, or for a transfer that is not under
// way, is stale and ignored, so a late or repeated reply cannot shift data
// into the wrong packet or end a transfer twice. A step whose reply reports
// a failure (byte 2 not 0), or that gets no reply echoing it within
// kReplyTimeoutMs, goes again, at most kTransferResendLimit times
// (link_limits.h); then the transfer ends and its callback receives the
// failed reply, or a report with byte 2 = kStatusNoReply. A battery-tag read
// ends at the first failed reply, and so does a tag write whose last chunk
// fails.
#include <algorithm>

#include "link/ZuMEK_unit.h"
#include "link/le_bytes.h"
#include "platform/core/date_time.h"

namespace logger {
namespace {

constexpr int kPackets = 16;       // 512-byte buffer in 16 packets
constexpr int kPacketSize = 32;
constexpr int kTagChunks = 16;     // 256-byte tag image in 16 chunks
constexpr int kTagChunkSize = 16;
constexpr int kStringChunkChars = 30;
constexpr std::int16_t kStringChunksMax = 10;

void put_pattern(TUsbPayload& payload, const GuardPattern& pattern) {
  std::copy(pattern.begin(), pattern.end(), payload.begin());
}

TUsbPayload payload_with_flags(std::initializer_list<std::size_t> offsets) {
  TUsbPayload payload{};
  for (std::size_t offset : offsets) payload[offset] = 1;
  return payload;
}

std::u16string& string_field(TZuMEKdataStruct& data, int index) {
  switch (index) {
    case 0: return data.Pilot.Name;
    case 1: return data.Pilot.Residence;
    case 2: return data.Pilot.eMail;
    case 3: return data.Pilot.Phone;
    default: return data.Model.Name;
  }
}

}  // namespace

ZUMEK_UNIT_RET_VAL TZuMEK::send(std::uint8_t code, const TUsbPayload& payload, bool marks_state, Result result) {
  if (result == Result::Guarded && State != ZUMEK_UNIT_OK) return ZUMEK_UNIT_BUSY;
  const ZUMEK_UNIT_STATES before = State;
  if (marks_state) State = ZUMEK_UNIT_RX_REQ;
  if (usb_.SendUsbHidPacket64(code, payload) == KESU_USB_RET_OK) return ZUMEK_UNIT_RET_OK;
  if (marks_state) State = before;
  return result == Result::Read ? ZUMEK_UNIT_ERROR : ZUMEK_UNIT_BUSY;
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendSimpleCmdOnly(std::uint8_t Cmd) { return send(Cmd, TUsbPayload{}, true, Result::Link); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendHashScrambleReq() {
  return usb_.SendHashScramblePacket() == KESU_USB_RET_OK ? ZUMEK_UNIT_RET_OK : ZUMEK_UNIT_BUSY;
}

// ---- single requests ------------------------------------------------------

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadRTC() { return SendSimpleCmdOnly(0x10); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteCurrentRTC() {
  const auto now = plat::decode_date_time(platform_.Now()).value_or(plat::CivilDateTime{2000, 1, 1});
  TUsbPayload payload{};
  put_le_u16(&payload[0], static_cast<std::uint16_t>(std::max(0, now.year - 2000)));
  put_le_u16(&payload[2], static_cast<std::uint16_t>(now.month));
  put_le_u16(&payload[6], static_cast<std::uint16_t>(now.day));
  put_le_u16(&payload[8], static_cast<std::uint16_t>(now.hour));
  put_le_u16(&payload[10], static_cast<std::uint16_t>(now.minute));
  put_le_u16(&payload[12], static_cast<std::uint16_t>(now.second));
  return send(0x11, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadADC() { return SendSimpleCmdOnly(0x14); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteADC() {
  TUsbPayload payload{};
  put_le_u16(&payload[10], static_cast<std::uint16_t>(ZuMEKadcStruct.iKx));
  put_le_u16(&payload[12], static_cast<std::uint16_t>(ZuMEKadcStruct.iQ));
  return send(0x15, payload, true, Result::Guarded);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadNUVEKenum() { return send(0x22, TUsbPayload{}, false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteClearNUVEKenum() { return send(0x23, TUsbPayload{}, false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadParams() { return SendSimpleCmdOnly(0x40); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteParams() {
  const auto& settings = ZuMEKdataStruct;
  TUsbPayload payload{};
  put_le_u16(&payload[0], settings.Accel.NoMoveTreshold);
  put_le_u16(&payload[2], settings.Accel.FlightTreshold);
  put_le_u16(&payload[4], settings.Accel.Hard3Dtreshold);
  put_le_u16(&payload[6], settings.Model.uType);
  put_le_f64(&payload[8], settings.Model.Created);
  put_le_f64(&payload[16], settings.Model.UsedSince);
  put_le_u16(&payload[24], settings.Accel.DeadBand);
  put_le_u16(&payload[26], settings.Accel.Discharge);
  put_le_u16(&payload[28], settings.Model.AddedStarts);
  put_le_u16(&payload[30], settings.Model.AddedTimeMin);
  return send(0x41, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadLM73() { return SendSimpleCmdOnly(0x44); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteLM73() {
  const auto& lm73 = ZuMEKlm73Struct;
  TUsbPayload payload{};
  const std::uint16_t fields[] = {lm73.RetVal,   lm73.iReadBCDvalue, lm73.iBCDvalue,
                                  lm73.iTempMin, lm73.iTempMax,      lm73.Error};
  for (std::size_t i = 0; i < 6; ++i) put_le_u16(&payload[2 * i], fields[i]);
  return send(0x45, payload, false, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendRdFlashStatus() { return SendSimpleCmdOnly(0x50); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteToGlobalFlash() { return send(0x51, payload_with_flags({2}), true, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteFactorySettingsToFlash() {
  return send(0x51, payload_with_flags({12}), true, Result::Guarded);
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteBufToFramCmd() { return send(0x62, payload_with_flags({2, 9}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendCopyBufFromFramCmd() { return send(0x62, payload_with_flags({0, 7}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendCopyFramToRamCmd() { return send(0x62, payload_with_flags({0, 5, 7}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadPPM() { return SendSimpleCmdOnly(0x70); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWritePPM() {
  const auto& ppm = ZuMEKppmStruct;
  TUsbPayload payload{};
  put_le_u16(&payload[0], ppm.MaxTick);
  put_le_u16(&payload[2], ppm.MinTick);
  put_le_u16(&payload[4], ppm.Current);
  put_le_u16(&payload[6], ppm.DeadBand);
  put_le_u16(&payload[8], ppm.Flags);
  put_le_u16(&payload[10], ppm.Treshold);
  put_le_u16(&payload[12], ppm.Delay);
  put_le_u16(&payload[14], ppm.CurrentNorm);
  put_le_u16(&payload[18], ppm.Calibration);
  return send(0x71, payload, false, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWritePPMcalibration(std::uint8_t Data) {
  TUsbPayload payload{};
  payload[0] = Data;
  return send(0x72, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteBufToSdcardCmd() { return send(0x92, payload_with_flags({2, 7}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadBufFromSdcardCmd() { return send(0x92, payload_with_flags({0, 5}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendCopySdcardToRamCmd() { return send(0x92, payload_with_flags({0, 5}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendEraseAllSDcard() { return send(0x92, payload_with_flags({8}), false, Result::Link); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadSDcardStatus() { return SendSimpleCmdOnly(0x93); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteSdcardAddress(std::uint32_t u32Address) {
  TUsbPayload payload{};
  put_le_u32(&payload[0], u32Address);
  return send(0x94, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadACCEL() { return SendSimpleCmdOnly(0xA0); }
ZUMEK_UNIT_RET_VAL TZuMEK::SendRevReq() { return SendSimpleCmdOnly(0xE0); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendEnableProductionMode() {
  TUsbPayload payload{};
  put_pattern(payload, ProductionModePattern);
  return send(0xE1, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteSerialNumberAndHWRev(std::uint32_t u32SN) {
  TUsbPayload payload{};
  put_le_u32(&payload[0], u32SN);
  put_le_u16(&payload[4], KeSUrevisions.wHWrev);
  return send(0xE1, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendGoToBotloader() {
  TUsbPayload payload{};
  put_pattern(payload, GoToBootloaderPattern);
  return send(0xF1, payload, true, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendGoToApplication() {
  TUsbPayload payload{};
  put_pattern(payload, GoToApplicationPattern);
  return send(0xF1, payload, true, Result::Link);
}

// ---- transfer bookkeeping ---------------------------------------------------
//
// Every step of a transfer is sent through send_step, which notes the request
// bytes that the reply must echo and (re)arms the transfer's reply wait. A
// matching reply advances the transfer; a stale one changes nothing, and the
// wait keeps running from the step's send. When the wait expires the step
// goes again (resend_step); a step that keeps failing or keeps getting no
// matching reply ends the transfer after kTransferResendLimit resends.

void TZuMEK::begin(TransferRun& run, std::uint8_t code) {
  run.active = true;
  run.code = code;
  run.resends = 0;
  run.request = {};
  run.wait.Arm();
}

void TZuMEK::end(TransferRun& run) {
  run.active = false;
  run.resends = 0;
  run.wait.Disarm();
}

// A start whose first request was not sent has nothing to wait for: the
// caller learns it from the result, and no callback follows.
ZUMEK_UNIT_RET_VAL TZuMEK::started(TransferRun& run, ZUMEK_UNIT_RET_VAL first_send) {
  if (first_send != ZUMEK_UNIT_RET_OK) end(run);
  return first_send;
}

ZUMEK_UNIT_RET_VAL TZuMEK::send_step(TransferRun& run, std::uint8_t code, const TUsbPayload& payload,
                                     Result result) {
  const bool own = in_flight(run, code);
  if (own) run.request = {payload[0], payload[1]};
  const ZUMEK_UNIT_RET_VAL sent = send(code, payload, false, result);
  // Also when the send failed: the wait then resends the step.
  if (own) run.wait.Arm();
  return sent;
}

ZUMEK_UNIT_RET_VAL TZuMEK::resend_step(TransferRun& run) {
  switch (run.code) {
    case 0x20: return ZuMEKreadEepromContinue();
    case 0x21: return ZuMEKwriteEepromRepeat();
    case 0x30: return request_string_chunk(run.request[0]);
    case 0x31: return send_string_chunk(run.request[0]);
    case 0x60: return send_packet(0x60, FRAMdataBuf, fram_);
    case 0x61: return request_packet(0x61, FRAMdataBuf, fram_);
    case 0x90: return send_packet(0x90, SDCARDdataBuf, sd_);
    case 0x91: return request_packet(0x91, SDCARDdataBuf, sd_);
    default: return ZUMEK_UNIT_ERROR;
  }
}

// The step in flight failed (`failed`: the logger's reply or the link's own
// report): send it again, or end the transfer with `failed` once the resends
// are used up.
void TZuMEK::resend_or_fail(TransferRun& run, PTUsbDataBuf failed) {
  if (++run.resends > kTransferResendLimit) {
    end(run);
    call_back(*CallBackSlot(run.code), failed);
    return;
  }
  resend_step(run);
  // A step that could not even be built (positions moved under the
  // transfer) still ends through the wait.
  if (run.active && !run.wait.Armed()) run.wait.Arm();
}

// The report a callback receives when its transfer's step got no matching
// reply: bytes 0 and 1 of the step's request, byte 2 kStatusNoReply.
void TZuMEK::on_step_timeout(TransferRun& run) {
  if (!run.active) return;
  TUsbDataBuf report{};
  report[0] = run.request[0];
  report[1] = run.request[1];
  report[2] = kStatusNoReply;
  resend_or_fail(run, &report);
}

// The logger left the bus: no reply to a step in flight can come, so every
// transfer under way ends now, each with its own callback.
void TZuMEK::fail_transfers_without_reply() {
  for (TransferRun* run : {&tag_, &fram_, &sd_, &strings_}) {
    if (!run->active) continue;
    TUsbDataBuf report{};
    report[0] = run->request[0];
    report[1] = run->request[1];
    report[2] = kStatusNoReply;
    end(*run);
    call_back(*CallBackSlot(run->code), &report);
  }
}

// ---- FRAM and SD-card buffers ----------------------------------------------

void TZuMEK::start_buffer(TFRAMdataBuf& buf, TransferRun& run, std::uint8_t code) {
  buf.Pos = 0;
  buf.Count = kPacketSize;
  begin(run, code);
}

ZUMEK_UNIT_RET_VAL TZuMEK::request_packet(std::uint8_t code, const TFRAMdataBuf& buf, TransferRun& run) {
  TUsbPayload payload{};
  payload[0] = static_cast<std::uint8_t>(buf.Pos);
  payload[1] = static_cast<std::uint8_t>(buf.Count);
  return send_step(run, code, payload, Result::Read);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadFramBufStart() {
  start_buffer(FRAMdataBuf, fram_, 0x61);
  return started(fram_, SendReadFramBufContinue());
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadFramBufContinue() { return request_packet(0x61, FRAMdataBuf, fram_); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadSdcardBufStart() {
  start_buffer(SDCARDdataBuf, sd_, 0x91);
  return started(sd_, SendReadSdcardBufContinue());
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendReadSdcardBufContinue() { return request_packet(0x91, SDCARDdataBuf, sd_); }

void TZuMEK::on_packet_read(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run, PTUsbDataBuf reply) {
  const auto& payload = *reply;
  if (!in_flight(run, code) || buf.Pos < 0 || buf.Pos >= kPackets || payload[0] != buf.Pos) return;  // stale
  if (payload[2] != 0) {
    resend_or_fail(run, reply);
    return;
  }
  run.resends = 0;
  const auto count = static_cast<std::size_t>(std::clamp(buf.Count, 0, kPacketSize));
  std::copy_n(payload.begin() + 3, count, buf.Data.begin() + kPacketSize * buf.Pos);
  ++buf.Pos;
  if (kPacketSize * buf.Pos < static_cast<int>(buf.Data.size())) {
    request_packet(code, buf, run);
  } else {
    end(run);
    call_back(*CallBackSlot(code), reply);
  }
}

ZUMEK_UNIT_RET_VAL TZuMEK::send_packet(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run) {
  if (buf.Pos >= kPackets) {
    if (run.code == code) end(run);
    call_back(*CallBackSlot(code), nullptr);
    return ZUMEK_UNIT_RET_OK;
  }
  if (buf.Pos < 0) return ZUMEK_UNIT_ERROR;
  TUsbPayload payload{};
  const auto count = static_cast<std::size_t>(std::clamp(buf.Count, 0, kPacketSize));
  payload[0] = static_cast<std::uint8_t>(buf.Pos);
  payload[1] = static_cast<std::uint8_t>(count);
  std::copy_n(buf.Data.begin() + kPacketSize * buf.Pos, count, payload.begin() + 3);
  return send_step(run, code, payload, Result::Link);
}

void TZuMEK::on_packet_written(std::uint8_t code, TFRAMdataBuf& buf, TransferRun& run, PTUsbDataBuf reply) {
  const auto& payload = *reply;
  if (!in_flight(run, code) || buf.Pos < 0 || buf.Pos >= kPackets || payload[0] != buf.Pos) return;  // stale
  if (payload[2] != 0) {
    resend_or_fail(run, reply);
    return;
  }
  run.resends = 0;
  ++buf.Pos;
  send_packet(code, buf, run);
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteFramBufStart() {
  start_buffer(FRAMdataBuf, fram_, 0x60);
  return started(fram_, SendWriteFramSinglePacket());
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteFramBufContinue() {
  ++FRAMdataBuf.Pos;
  return SendWriteFramSinglePacket();
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteFramSinglePacket() { return send_packet(0x60, FRAMdataBuf, fram_); }

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteSdcardBufStart() {
  start_buffer(SDCARDdataBuf, sd_, 0x90);
  return started(sd_, SendWriteSdcardSinglePacket());
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteSdcardBufContinue() {
  ++SDCARDdataBuf.Pos;
  return SendWriteSdcardSinglePacket();
}
ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteSdcardSinglePacket() { return send_packet(0x90, SDCARDdataBuf, sd_); }

// ---- battery tags ---------------------------------------------------------

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKreadEepromStart(std::uint8_t DevAddr) {
  NuVEKeepromData.DevAddr = DevAddr;
  NuVEKeepromData.DataArrayPosToSend = 0;
  NuVEKdataContentDecoded.StaticDataValid = false;
  NuVEKdataContentDecoded.StaticDataBuckupValid = false;
  NuVEKdataContentDecoded.StringsDataValid = false;
  begin(tag_, 0x20);
  return started(tag_, ZuMEKreadEepromContinue());
}

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKreadEepromContinue() {
  TUsbPayload payload{};
  payload[0] = NuVEKeepromData.DevAddr;
  payload[1] = static_cast<std::uint8_t>(NuVEKeepromData.DataArrayPosToSend);
  return send_step(tag_, 0x20, payload, Result::Link);
}

void TZuMEK::on_tag_chunk_read(PTUsbDataBuf reply) {
  const auto& payload = *reply;
  const int chunk = NuVEKeepromData.DataArrayPosToSend;
  if (!in_flight(tag_, 0x20) || chunk < 0 || chunk >= kTagChunks || payload[1] != chunk) return;  // stale
  if (payload[2] != 0) {
    // A tag that cannot be read ends the read; the caller sees the status.
    end(tag_);
    call_back(CallBack_0x20, reply);
    return;
  }
  tag_.resends = 0;
  std::copy_n(payload.begin() + 3, kTagChunkSize, NuVEKeepromData.DataArray.begin() + kTagChunkSize * chunk);
  NuVEKeepromData.DataArrayPosToSend = chunk + 1;
  if (chunk + 1 < kTagChunks) {
    ZuMEKreadEepromContinue();
  } else {
    end(tag_);
    DecodeNuvekData();
    call_back(CallBack_0x20, reply);
  }
}

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKwriteEepromStart(std::uint8_t DevAddr) {
  NuVEKeepromData.DevAddr = DevAddr;
  NuVEKeepromData.DataArrayPosToSend = 0;
  begin(tag_, 0x21);
  return started(tag_, ZuMEKwriteEepromContinue());
}

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKencodeDataWriteEepromStart(std::uint8_t DevAddr) {
  EncodeNuvekData();
  return ZuMEKwriteEepromStart(DevAddr);
}

ZUMEK_UNIT_RET_VAL TZuMEK::send_tag_chunk(int chunk) {
  TUsbPayload payload{};
  payload[0] = NuVEKeepromData.DevAddr;
  payload[1] = static_cast<std::uint8_t>(chunk);
  std::copy_n(NuVEKeepromData.DataArray.begin() + kTagChunkSize * chunk, kTagChunkSize, payload.begin() + 3);
  return send_step(tag_, 0x21, payload, Result::Link);
}

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKwriteEepromContinue() {
  const int chunk = NuVEKeepromData.DataArrayPosToSend;
  if (chunk >= kTagChunks) {
    if (tag_.code == 0x21) end(tag_);
    call_back(CallBack_0x21, nullptr);
    return ZUMEK_UNIT_RET_OK;
  }
  if (chunk < 0) return ZUMEK_UNIT_ERROR;
  // The position moves before the send, also when the send then fails.
  NuVEKeepromData.DataArrayPosToSend = chunk + 1;
  return send_tag_chunk(chunk);
}

ZUMEK_UNIT_RET_VAL TZuMEK::ZuMEKwriteEepromRepeat() {
  const int chunk = NuVEKeepromData.DataArrayPosToSend - 1;
  if (chunk < 0 || chunk >= kTagChunks) return ZUMEK_UNIT_ERROR;
  return send_tag_chunk(chunk);
}

void TZuMEK::on_tag_chunk_written(PTUsbDataBuf reply) {
  const auto& payload = *reply;
  const int in_flight_chunk = NuVEKeepromData.DataArrayPosToSend - 1;
  if (!in_flight(tag_, 0x21) || in_flight_chunk < 0 || in_flight_chunk >= kTagChunks || payload[1] != in_flight_chunk) {
    return;  // stale
  }
  if (payload[2] == 0) {
    tag_.resends = 0;
    ZuMEKwriteEepromContinue();
    return;
  }
  // A failed chunk goes again, a bounded number of times; a failure of the
  // last chunk ends the write at once. Either way the callback then receives
  // the failed reply.
  if (kTagChunkSize * NuVEKeepromData.DataArrayPosToSend >= 256) {
    end(tag_);
    call_back(CallBack_0x21, reply);
    return;
  }
  resend_or_fail(tag_, reply);
}

// ---- strings --------------------------------------------------------------

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadStringsStart() {
  ZuMEKstringsStruct.Max = kStringChunksMax;
  ZuMEKstringsStruct.Current = 0;
  begin(strings_, 0x30);
  return started(strings_, SendReadStringsContinue());
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendReadStringsContinue() { return request_string_chunk(ZuMEKstringsStruct.Current); }

// Requests chunk `index`; once the request is sent, Current is the chunk after it.
ZUMEK_UNIT_RET_VAL TZuMEK::request_string_chunk(int index) {
  TUsbPayload payload{};
  payload[0] = static_cast<std::uint8_t>(index);
  const auto result = send_step(strings_, 0x30, payload, Result::Link);
  if (result == ZUMEK_UNIT_RET_OK) ZuMEKstringsStruct.Current = static_cast<std::int16_t>(index + 1);
  return result;
}

// String chunk reply: byte 0 the chunk index, byte 1 below 100 when the chunk
// carries text, bytes 2..61 thirty UTF-16LE characters (0s are skipped).
// Chunks 0..4 set, 5..9 extend Pilot.Name, Residence, eMail, Phone, Model.Name.
// A reply counts only for the chunk in flight, so a repeated or late chunk
// never extends a string twice.
void TZuMEK::on_string_chunk(const TUsbDataBuf& reply) {
  auto& chunks = ZuMEKstringsStruct;
  if (!in_flight(strings_, 0x30) || reply[0] != strings_.request[0]) return;  // stale
  strings_.resends = 0;
  if (reply[1] < 100) {
    std::u16string text;
    for (int i = 0; i < kStringChunkChars; ++i) {
      const auto character = static_cast<char16_t>(GetWordLE(reply.data() + 2 + 2 * i));
      if (character != 0) text += character;
    }
    if (reply[0] <= 4) {
      string_field(ZuMEKdataStruct, reply[0]) = text;
    } else if (reply[0] <= 9) {
      string_field(ZuMEKdataStruct, reply[0] - 5) += text;
    }
  }
  if (chunks.Current > chunks.Max) {
    end(strings_);
    call_back(CallBack_0x30, &reply);
  } else {
    SendReadStringsContinue();
  }
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteStringsStart() {
  ZuMEKstringsStruct.Max = kStringChunksMax;
  ZuMEKstringsStruct.Current = 0;
  begin(strings_, 0x31);
  return started(strings_, SendWriteStringsContinue());
}

ZUMEK_UNIT_RET_VAL TZuMEK::SendWriteStringsContinue() {
  auto& chunks = ZuMEKstringsStruct;
  if (chunks.Current > chunks.Max) {
    if (strings_.code == 0x31) end(strings_);
    call_back(CallBack_0x31, nullptr);
    return ZUMEK_UNIT_RET_OK;
  }
  const int index = chunks.Current;
  ++chunks.Current;  // moves before the send, also when the send then fails
  return send_string_chunk(index);
}

// Sends chunk `index` of the strings: index 0..4 characters 1..30, 5..9
// characters 31..60 of the five strings; characters past a string's end,
// and every character of any other index, go as 0.
ZUMEK_UNIT_RET_VAL TZuMEK::send_string_chunk(int index) {
  TUsbPayload payload{};
  payload[0] = static_cast<std::uint8_t>(index);
  payload[1] = 60;
  if (index >= 0 && index <= 9) {
    const std::u16string& text = string_field(ZuMEKdataStruct, index % 5);
    const std::size_t from = index < 5 ? 0 : kStringChunkChars;
    for (std::size_t i = 0; i < kStringChunkChars && from + i < text.size(); ++i) {
      put_le_u16(&payload[2 + 2 * i], text[from + i]);
    }
  }
  return send_step(strings_, 0x31, payload, Result::Link);
}

// Chunk written: the reply echoes request bytes 0 and 1 and carries a status
// in byte 2. A refused chunk goes again like a refused packet, so a write
// that lost a chunk never ends as done.
void TZuMEK::on_string_written(PTUsbDataBuf reply) {
  auto& chunks = ZuMEKstringsStruct;
  if (!in_flight(strings_, 0x31) || (*reply)[0] != strings_.request[0]) return;  // stale
  if ((*reply)[2] != 0) {
    resend_or_fail(strings_, reply);
    return;
  }
  strings_.resends = 0;
  if (chunks.Current < chunks.Max) {
    SendWriteStringsContinue();
  } else {
    end(strings_);
    call_back(CallBack_0x31, reply);
  }
}

}  // namespace logger
