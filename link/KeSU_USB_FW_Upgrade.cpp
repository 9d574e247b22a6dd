#include "link/KeSU_USB_FW_Upgrade.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>

#include "link/firmware_image_format.h"
#include "link/le_bytes.h"

// Bootloader commands (payload offsets 0-based, little-endian; bytes not
// listed are 0):
//  code  request                                   reply
//  0x80  word 0 offset in the block buffer,        byte 2 bytes accepted,
//        byte 2 count 1..58, bytes 4.. the data    byte 3 status (0 = done)
//  0x81  word 0 offset, byte 2 count 1..58         byte 2 count, byte 3 status,
//                                                  bytes 4.. the data
//  0x85  dword 0 flash address, word 4 byte count, word 6 device status (0 = done)
//        word 6 zero, dword 8 FlashCommandGuardWord: copy flash into the block buffer
//  0x86  the same layout: program the block        word 4 bytes written, word 6 device
//        buffer into flash                         status: 0 done, 8 still writing, else failed
// Image word w (1-based) lives at kFlashBaseAddress + 4 (w - 1). The 0x80
// pieces always carry the whole block buffer; the 0x86 count limits what is
// programmed.
//
// Checks on the replies, so a late, repeated or impossible reply can neither
// shift the image nor end the write as finished with words missing:
//  - a reply is taken only while the machine waits for its kind (the replies
//    carry no offset or address, so that is all that tells a late one);
//  - a piece counts only when it was accepted (status 0) with 1..sent bytes;
//  - a block counts only when exactly the requested bytes were programmed;
//  - a refused piece or block goes again at most kFlashRetryLimit times;
//  - no progress for kFlashStallTimeoutMs ends the operation as failed; a
//    lost reply is not resent, since a late one could not be told from the
//    resend's and would shift every later reply by one;
//  - "still programming" replies (0x86, status 8) keep a block alive for at
//    most kFlashProgramLimitMs after its 0x86 was sent.

namespace logger {
namespace {

constexpr int kPiece = static_cast<int>(kFlashPieceSize);
constexpr int kBlock = static_cast<int>(kFlashBlockSize);
constexpr std::uint32_t kBlockWords = kFlashBlockSize / 4;
constexpr std::uint16_t kDeviceBusy = 8;             // 0x86 reply status: still programming
constexpr std::uint32_t kStallCheckMs = 500;         // how often the stall watchdog looks
constexpr std::uint32_t kPauseBetweenBlocksMs = 50;  // the flash's rest before the next block
// A raw image file fills the image buffer at most; so does a read-back.
constexpr std::size_t kMaxRawFileBytes = 4 * std::size_t{kFwBufferWords};
static_assert(kMaxAppSizeBytes / 4 <= kFwBufferWords);

TUsbPayload flash_command(std::uint32_t address, int count) {
  TUsbPayload request{};
  put_le_u32(&request[0], address);
  put_le_u16(&request[4], static_cast<std::uint16_t>(count));
  put_le_u32(&request[8], FlashCommandGuardWord);
  return request;
}

// round(100 x pos / len), halves to even, at most 100.
int percent(std::uint32_t pos, std::uint32_t len) {
  if (pos == 0 || len == 0) return 0;
  const double rounded = std::nearbyint(100.0 * pos / len);  // default rounding: to even
  return static_cast<int>(std::min(rounded, 100.0));
}

// The words of an image, never past its buffer.
std::span<const std::uint32_t> words_of(const TKesuFWbuffer& image) {
  const std::size_t words = std::min<std::size_t>(image.DWordLength, image.Buffer.size());
  return std::span<const std::uint32_t>(image.Buffer).first(words);
}

FirmwareImageHeader file_header(const TKesuFWbuffer& image) {
  return decode_image_header(words_of(image), FirmwareImageKind::File);
}

FirmwareImageHeader read_back_header(const TKesuFWbuffer& image) {
  return decode_image_header(words_of(image), FirmwareImageKind::ReadBack);
}

}  // namespace

TKesuFwUpgrade::TKesuFwUpgrade(TKesuUSBdriver& usb, LinkPlatform& platform, FirmwareFileSource* file)
    : usb_(usb), platform_(platform), file_(file) {
  Init();
}

TKesuFwUpgrade::~TKesuFwUpgrade() {
  if (watchdog_) platform_.StopTimer(watchdog_);
}

void TKesuFwUpgrade::Init() {
  BufInit(ZuMEKfwUpgradeDatFile);
  BufInit(ZuMEKfwUpgradeFlashFile);
  Status = KESU_FW_UPGRADE_STATUS_OK;
  Block2kBtoBeWrittenToFlash = 0;
  RepeatCnt = 0;
  await_ = Await::Nothing;
  if (watchdog_) {
    platform_.StopTimer(watchdog_);
    watchdog_ = 0;
  }
}

void TKesuFwUpgrade::BufInit(TKesuFWbuffer& pBuff) {
  pBuff.DWordLength = 0;
  pBuff.CurPos = 0;
}

KESU_FW_UPGRADE_STATUS_VAL TKesuFwUpgrade::ClearStatus() {
  Status = KESU_FW_UPGRADE_STATUS_OK;
  return Status;
}

// ---- loading and saving images --------------------------------------------

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ReadFromDbEncryptFile(const std::string& sFileName) {
  if (!file_ || !file_->LoadFile(sFileName)) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  auto& params = KeSUfwFileParams;
  if (!file_->ReadFwParamItems(params.PrjName, params.Revision, params.ReleaseDate, params.ui32FwSize,
                               params.ui32FwCheckSum)) {
    return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  }
  if (params.ui32FwSize > kFwBufferWords) return KESU_FW_UPGRADE_RET_FILE_TOO_BIG;
  // An image without words would later "finish" a write with nothing programmed.
  if (params.ui32FwSize == 0) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  auto& image = ZuMEKfwUpgradeDatFile;
  std::uint32_t sum = 0;
  if (!file_->ReadFwDataItems(image.Buffer, params.ui32FwSize, sum)) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  if (sum != params.ui32FwCheckSum) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  image.DWordLength = params.ui32FwSize;
  image.CurPos = 1;
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ReadFromFile(const std::string& sFileName) {
  std::ifstream in(sFileName, std::ios::binary | std::ios::ate);
  if (!in) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  const std::streamoff size = in.tellg();
  if (size < 0) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  if (static_cast<std::uint64_t>(size) > kMaxRawFileBytes) return KESU_FW_UPGRADE_RET_FILE_TOO_BIG;
  if (size % 4 != 0) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return KESU_FW_UPGRADE_RET_FILE_READ_ERROR;
  auto& image = ZuMEKfwUpgradeDatFile;
  const std::size_t words = bytes.size() / 4;
  for (std::size_t i = 0; i < words; ++i) image.Buffer[i] = le_u32(&bytes[4 * i]);
  image.DWordLength = static_cast<std::uint32_t>(words);
  image.CurPos = 1;
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::SaveFlashFWtoFile(const std::string& sFileName) const {
  std::ofstream out(sFileName, std::ios::binary | std::ios::trunc);
  if (!out) return KESU_FW_UPGRADE_RET_FILE_WRITE_ERROR;
  const auto& image = ZuMEKfwUpgradeFlashFile;
  for (const std::uint32_t word : words_of(image)) {
    std::uint8_t bytes[4];
    put_le_u32(bytes, word);
    out.write(reinterpret_cast<const char*>(bytes), 4);
  }
  out.flush();
  return out ? KESU_FW_UPGRADE_RET_OK : KESU_FW_UPGRADE_RET_FILE_WRITE_ERROR;
}

// ---- command senders --------------------------------------------------------

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKwriteFlashBuff(int offset, int count) {
  if (count < 1 || count > kPiece || offset < 0 || offset + count > kBlock) {
    return KESU_FW_UPGRADE_RET_INVALID_PARAMETER;
  }
  TUsbPayload request{};
  put_le_u16(&request[0], static_cast<std::uint16_t>(offset));
  request[2] = static_cast<std::uint8_t>(count);
  std::copy_n(ZuMEKfw2kFlashBuffer.Buffer.begin() + offset, count, request.begin() + 4);
  if (usb_.SendUsbHidPacket64(0x80, request) != KESU_USB_RET_OK) return KESU_FW_UPGRADE_RET_WR_BUFF_ERROR;
  piece_offset_ = offset;
  piece_count_ = count;
  await_ = Await::Piece;
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKwriteBuffToFlash(std::uint32_t address, int count) {
  if (usb_.SendUsbHidPacket64(0x86, flash_command(address, count)) != KESU_USB_RET_OK) {
    return KESU_FW_UPGRADE_RET_ERROR;
  }
  block_address_ = address;
  block_bytes_ = count;
  await_ = Await::Program;
  program_sent_at_ = platform_.TickCount();
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKreadFlashBlockToBuff(std::uint32_t address, int count) {
  if (usb_.SendUsbHidPacket64(0x85, flash_command(address, count)) != KESU_USB_RET_OK) {
    return KESU_FW_UPGRADE_RET_ERROR;
  }
  block_address_ = address;
  block_bytes_ = count;
  await_ = Await::BlockRead;
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKreadFlashBuff(int offset, int count) {
  TUsbPayload request{};
  put_le_u16(&request[0], static_cast<std::uint16_t>(offset));
  request[2] = static_cast<std::uint8_t>(count);
  if (usb_.SendUsbHidPacket64(0x81, request) != KESU_USB_RET_OK) return KESU_FW_UPGRADE_RET_ERROR;
  piece_offset_ = offset;
  piece_count_ = count;
  await_ = Await::PieceRead;
  return KESU_FW_UPGRADE_RET_OK;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKwriteAllFlashBuff() {
  ZuMEKfw2kFlashBuffer.CurPos = 1;
  return ZuMEKwriteFlashBuff(0, kPiece);
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ZuMEKreadAllFlashBuff() {
  ZuMEKfw2kFlashBuffer.CurPos = 1;
  ZuMEKfw2kFlashBuffer.Length = 0;
  return ZuMEKreadFlashBuff(0, std::min(kPiece, block_bytes_));
}

// ---- state machine ------------------------------------------------------------

void TKesuFwUpgrade::progress() {
  last_progress_ = platform_.TickCount();
  retries_ = 0;
}

void TKesuFwUpgrade::watch_for_stall() {
  last_progress_ = platform_.TickCount();
  if (watchdog_) return;
  watchdog_ = platform_.StartTimer(kStallCheckMs, [this] {
    const bool busy = Status == KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS ||
                      Status == KESU_FW_UPGRADE_STATUS_READ_UNDER_PROGRESS;
    if (busy && platform_.TickCount() - last_progress_ >= kFlashStallTimeoutMs) {
      fail(Status == KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS ? KESU_FW_UPGRADE_STATUS_WRITE_ERROR
                                                                 : KESU_FW_UPGRADE_STATUS_READ_ERROR);
    }
  });
}

void TKesuFwUpgrade::finish(KESU_FW_UPGRADE_STATUS_VAL done) {
  Status = done;
  await_ = Await::Nothing;
  if (watchdog_) {
    platform_.StopTimer(watchdog_);
    watchdog_ = 0;
  }
}

void TKesuFwUpgrade::fail(KESU_FW_UPGRADE_STATUS_VAL error) { finish(error); }

void TKesuFwUpgrade::load_block(std::uint32_t first_word) {
  // Words past the image are sent as whatever the buffer holds; only the
  // programming count decides what lands in flash.
  auto& block = ZuMEKfw2kFlashBuffer;
  const auto& image = ZuMEKfwUpgradeDatFile.Buffer;
  for (std::uint32_t i = 0; i < kBlockWords; ++i) {
    const std::uint32_t index = first_word - 1 + i;
    put_le_u32(&block.Buffer[4 * i], index < kFwBufferWords ? image[index] : 0);
  }
  block.Length = kBlock;
  block.CurPos = 1;
}

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::WriteFWstart() {
  if (ZuMEKfwUpgradeDatFile.DWordLength == 0 || ZuMEKfwUpgradeDatFile.DWordLength > kFwBufferWords) {
    return KESU_FW_UPGRADE_RET_INVALID_PARAMETER;
  }
  Status = KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS;
  Block2kBtoBeWrittenToFlash = 0;
  pausing_ = false;
  retries_ = 0;
  ZuMEKfwUpgradeDatFile.CurPos = 1;
  load_block(1);
  watch_for_stall();
  return ZuMEKwriteAllFlashBuff() == KESU_FW_UPGRADE_RET_OK ? KESU_FW_UPGRADE_RET_OK : KESU_FW_UPGRADE_RET_ERROR;
}

// Sends the piece from block CurPos on, or programs the block once all of it
// is in the logger's buffer. False when the write failed.
bool TKesuFwUpgrade::send_next_piece() {
  const int pos = ZuMEKfw2kFlashBuffer.CurPos;
  if (pos > kBlock) return program_block();
  const int count = std::min(kPiece, kBlock + 1 - pos);
  if (ZuMEKwriteFlashBuff(pos - 1, count) == KESU_FW_UPGRADE_RET_OK) return true;
  // A 58-byte piece that could not be sent gets one immediate second try.
  if (count == kPiece && ZuMEKwriteFlashBuff(pos - 1, count) == KESU_FW_UPGRADE_RET_OK) return true;
  fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
  return false;
}

bool TKesuFwUpgrade::resend_or_fail() {
  if (++retries_ > kFlashRetryLimit) {
    fail(Status == KESU_FW_UPGRADE_STATUS_READ_UNDER_PROGRESS ? KESU_FW_UPGRADE_STATUS_READ_ERROR
                                                              : KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
    return false;
  }
  return true;
}

bool TKesuFwUpgrade::program_block() {
  const auto& image = ZuMEKfwUpgradeDatFile;
  const std::uint32_t left = image.DWordLength - image.CurPos + 1;
  const auto bytes = static_cast<int>(4 * std::min(kBlockWords, left));
  if (ZuMEKwriteBuffToFlash(kFlashBaseAddress + 4 * (image.CurPos - 1), bytes) != KESU_FW_UPGRADE_RET_OK) {
    fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
    return false;
  }
  return true;
}

void TKesuFwUpgrade::on_piece_written(const TUsbDataBuf& reply) {
  if (await_ != Await::Piece) return;  // stale
  const int accepted = reply[2];
  if (reply[3] != 0 || accepted < 1 || accepted > piece_count_) {
    if (resend_or_fail() && ZuMEKwriteFlashBuff(piece_offset_, piece_count_) != KESU_FW_UPGRADE_RET_OK) {
      fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
    }
    return;
  }
  progress();
  ZuMEKfw2kFlashBuffer.CurPos += accepted;
  send_next_piece();
}

void TKesuFwUpgrade::on_block_programmed(const TUsbDataBuf& reply) {
  if (await_ != Await::Program) return;  // stale
  const std::uint16_t status = le_u16(&reply[6]);
  if (status == kDeviceBusy) {  // still programming: the final reply follows
    const std::uint64_t now = platform_.TickCount();
    if (now - program_sent_at_ < kFlashProgramLimitMs) last_progress_ = now;
    return;
  }
  if (status != 0) {
    fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
    return;
  }
  RepeatCnt = 0;
  // Exactly the bytes asked for, or the image would end with words missing.
  if (le_u16(&reply[4]) != block_bytes_) {
    fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
    return;
  }
  progress();
  auto& image = ZuMEKfwUpgradeDatFile;
  image.CurPos += static_cast<std::uint32_t>(block_bytes_ / 4);
  ++Block2kBtoBeWrittenToFlash;
  if (image.CurPos > image.DWordLength) {
    finish(KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK);
    return;
  }
  load_block(image.CurPos);
  const std::uint32_t left = image.DWordLength - image.CurPos + 1;
  if (left > kBlockWords) {
    // Give the logger's flash time between blocks; replies that arrive
    // meanwhile are stale.
    await_ = Await::Nothing;
    pausing_ = true;
    platform_.ProcessMessages();
    platform_.Sleep(kPauseBetweenBlocksMs);
    platform_.ProcessMessages();
    pausing_ = false;
    if (Status != KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS) return;  // ended meanwhile
  }
  if (ZuMEKwriteAllFlashBuff() != KESU_FW_UPGRADE_RET_OK) fail(KESU_FW_UPGRADE_STATUS_WRITE_ERROR);
}

// ---- reading flash back -------------------------------------------------------

KESU_FW_UPGRADE_RET_VAL TKesuFwUpgrade::ReadFWstart() {
  Status = KESU_FW_UPGRADE_STATUS_READ_UNDER_PROGRESS;
  BufInit(ZuMEKfwUpgradeFlashFile);
  ZuMEKfwUpgradeFlashFile.CurPos = 1;
  retries_ = 0;
  watch_for_stall();
  return ZuMEKreadFlashBlockToBuff(kFlashBaseAddress, kBlock);
}

bool TKesuFwUpgrade::request_block_read() {
  auto& image = ZuMEKfwUpgradeFlashFile;
  std::uint32_t want_words = kBlockWords;
  if (image.DWordLength > kImageWordAppSize) {
    const std::uint32_t size_words = image.Buffer[kImageWordAppSize] / 4;
    want_words = std::min(kBlockWords, size_words - image.DWordLength);
  }
  if (ZuMEKreadFlashBlockToBuff(kFlashBaseAddress + 4 * image.DWordLength, static_cast<int>(4 * want_words)) !=
      KESU_FW_UPGRADE_RET_OK) {
    fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    return false;
  }
  return true;
}

void TKesuFwUpgrade::on_block_read(const TUsbDataBuf& reply) {
  if (await_ != Await::BlockRead) return;  // stale
  if (le_u16(&reply[6]) != 0) {
    if (resend_or_fail() && ZuMEKreadFlashBlockToBuff(block_address_, block_bytes_) != KESU_FW_UPGRADE_RET_OK) {
      fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    }
    return;
  }
  progress();
  if (ZuMEKreadAllFlashBuff() != KESU_FW_UPGRADE_RET_OK) fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
}

void TKesuFwUpgrade::on_piece_read(const TUsbDataBuf& reply) {
  if (await_ != Await::PieceRead) return;  // stale
  auto& block = ZuMEKfw2kFlashBuffer;
  const int count = reply[2];
  if (reply[3] != 0 || count != piece_count_ || block.Length + count > kBlock) {
    fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    return;
  }
  progress();
  std::copy_n(reply.begin() + 4, count, block.Buffer.begin() + block.Length);
  block.Length += count;
  if (block.Length < block_bytes_) {
    if (ZuMEKreadFlashBuff(block.Length, std::min(kPiece, block_bytes_ - block.Length)) != KESU_FW_UPGRADE_RET_OK) {
      fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    }
    return;
  }
  // The block is complete: append its words to the read-back image.
  auto& image = ZuMEKfwUpgradeFlashFile;
  const auto words = static_cast<std::uint32_t>(block.Length / 4);
  if (image.DWordLength + words > kFwBufferWords) {
    fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    return;
  }
  for (std::uint32_t i = 0; i < words; ++i) image.Buffer[image.DWordLength + i] = le_u32(&block.Buffer[4 * i]);
  image.DWordLength += words;
  image.CurPos = image.DWordLength + 1;
  if (image.DWordLength <= kImageWordAppSize) {
    request_block_read();
    return;
  }
  // The image header gives the application's size in bytes.
  const std::uint32_t size = image.Buffer[kImageWordAppSize];
  if (size > kMaxAppSizeBytes) {
    fail(KESU_FW_UPGRADE_STATUS_READ_ERROR);
    return;
  }
  if (image.DWordLength >= size / 4) {
    image.DWordLength = size / 4;
    image.CurPos = image.DWordLength + 1;
    finish(KESU_FW_UPGRADE_STATUS_READ_FINISHED_OK);
    return;
  }
  request_block_read();
}

// ---- the reply filter -----------------------------------------------------------

KESU_USB_RET_VAL TKesuFwUpgrade::UsbFWupgradeIsrHandler(PTUsbDataBuf Data, std::uint8_t& CommandID) {
  if (CommandID != 0x80 && CommandID != 0x81 && CommandID != 0x85 && CommandID != 0x86) {
    return KESU_USB_RET_VAL_NOT_MY_HANDLE;
  }
  if (pausing_ || !Data) return KESU_USB_RET_VAL_MY_HANDLE;
  const KESU_FW_UPGRADE_STATUS_VAL before = Status;
  switch (CommandID) {
    case 0x80: on_piece_written(*Data); break;
    case 0x86: on_block_programmed(*Data); break;
    case 0x85: on_block_read(*Data); break;
    default: on_piece_read(*Data); break;
  }
  // A send that failed while handling the reply ended the operation; the
  // dispatcher then goes on with the reply and finds nothing to do.
  const bool failed_now = Status != before && (Status == KESU_FW_UPGRADE_STATUS_WRITE_ERROR ||
                                               Status == KESU_FW_UPGRADE_STATUS_READ_ERROR);
  return failed_now ? KESU_USB_RET_ERROR : KESU_USB_RET_VAL_MY_HANDLE;
}

// ---- progress and image header ------------------------------------------------------

int TKesuFwUpgrade::GetFWupgradeWriteProgress() const {
  return percent(ZuMEKfwUpgradeDatFile.CurPos, ZuMEKfwUpgradeDatFile.DWordLength);
}

int TKesuFwUpgrade::GetFWupgradeReadProgress() const {
  return percent(ZuMEKfwUpgradeFlashFile.CurPos, ZuMEKfwUpgradeFlashFile.DWordLength);
}

std::uint32_t TKesuFwUpgrade::GetCheckSumFromDatFWBuffer() const { return file_header(ZuMEKfwUpgradeDatFile).CheckSum; }
std::uint32_t TKesuFwUpgrade::GetCheckSumFromFlashFWBuffer() const {
  return read_back_header(ZuMEKfwUpgradeFlashFile).CheckSum;
}
std::uint32_t TKesuFwUpgrade::GetFWrevisionFromDatBuffer() const { return file_header(ZuMEKfwUpgradeDatFile).Revision; }
std::uint32_t TKesuFwUpgrade::GetFWrevisionFromFlashBuffer() const {
  return read_back_header(ZuMEKfwUpgradeFlashFile).Revision;
}
std::uint32_t TKesuFwUpgrade::GetDatAppFWsize() const { return file_header(ZuMEKfwUpgradeDatFile).AppSizeBytes; }
std::uint32_t TKesuFwUpgrade::GetFlashAppFWsize() const {
  return read_back_header(ZuMEKfwUpgradeFlashFile).AppSizeBytes;
}
std::uint32_t TKesuFwUpgrade::CalculateCheckSumFromDatFWBuffer() const {
  return image_word_sum(words_of(ZuMEKfwUpgradeDatFile));
}
std::uint32_t TKesuFwUpgrade::CalculateCheckSumFromFlashFWBuffer() const {
  return image_word_sum(words_of(ZuMEKfwUpgradeFlashFile));
}

int TKesuFwUpgrade::CompareFWbuffers() const {
  const auto file_image = words_of(ZuMEKfwUpgradeDatFile);
  const auto read_back = words_of(ZuMEKfwUpgradeFlashFile);
  if (file_image.empty() || read_back.empty()) return -1;
  const std::size_t common = std::min(file_image.size(), read_back.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (file_image[i] != read_back[i]) return static_cast<int>(i + 1);
  }
  return 0;
}

}  // namespace logger
