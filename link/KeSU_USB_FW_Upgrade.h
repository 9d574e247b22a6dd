#pragma once
// TKesuFwUpgrade: holds a firmware image in memory and writes it into the
// logger's flash while the logger runs its bootloader; can also read the
// flash back. Writing is a reply-driven state machine over the bootloader's
// commands (0x80 fills the 2,048-byte block buffer in pieces of up to 58
// bytes, 0x86 programs the block into flash; 0x85 and 0x81 read flash back).
// Every reply reaches UsbFWupgradeIsrHandler before the logger object
// dispatches it. Wire formats are tabled in KeSU_USB_FW_Upgrade.cpp, the
// image header in firmware_image_format.cpp.
//
//   Status: OK --WriteFWstart--> WRITE_UNDER_PROGRESS
//     --last block programmed (0x86 reply, every word written)--> WRITE_FINISHED_OK
//     --refused piece or block, failed send, wrong counts, stall--> WRITE_ERROR
//   (refusals and stalls as bounded in link_limits.h)
//   OK --ReadFWstart--> READ_UNDER_PROGRESS --> READ_FINISHED_OK | READ_ERROR
//   ClearStatus / Init --> OK
//
// Ownership: owns both image buffers (512 KiB each); borrows the USB driver,
// the link platform and the firmware-file object, which must outlive it.
// Thread safety: the event-loop thread only. Nothing throws of its own; the
// firmware-file object's exceptions pass through ReadFromDbEncryptFile.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/KeSU_USB_driver.h"
#include "link/link_limits.h"
#include "link/link_platform.h"
#include "link/logger_app_services.h"

namespace logger {

enum KESU_FW_UPGRADE_RET_VAL : std::uint8_t {
  KESU_FW_UPGRADE_RET_OK = 0,
  KESU_FW_UPGRADE_RET_FILE_NOT_EXISTS = 1,  // declared; a missing file reads as FILE_READ_ERROR
  KESU_FW_UPGRADE_RET_FILE_READ_ERROR = 2,
  KESU_FW_UPGRADE_RET_FILE_WRITE_ERROR = 3,
  KESU_FW_UPGRADE_RET_FILE_TOO_BIG = 4,
  KESU_FW_UPGRADE_RET_WR_BUFF_ERROR = 5,
  KESU_FW_UPGRADE_RET_ERROR = 6,
  KESU_FW_UPGRADE_RET_INVALID_PARAMETER = 7,
};

enum KESU_FW_UPGRADE_STATUS_VAL : std::uint8_t {
  KESU_FW_UPGRADE_STATUS_OK = 0,
  KESU_FW_UPGRADE_STATUS_READ_UNDER_PROGRESS = 1,
  KESU_FW_UPGRADE_STATUS_READ_FINISHED_OK = 2,
  KESU_FW_UPGRADE_STATUS_READ_ERROR = 3,
  KESU_FW_UPGRADE_STATUS_WRITE_UNDER_PROGRESS = 4,
  KESU_FW_UPGRADE_STATUS_WRITE_FINISHED_OK = 5,
  KESU_FW_UPGRADE_STATUS_WRITE_ERROR = 6,
};

inline constexpr std::uint32_t kFwBufferWords = 131'072;

// A firmware image of up to 131,072 words.
struct TKesuFWbuffer {
  std::vector<std::uint32_t> Buffer = std::vector<std::uint32_t>(kFwBufferWords);
  std::uint32_t DWordLength = 0;  // words of the image
  std::uint32_t CurPos = 0;       // 1-based word position
};
using PTKesuFWbuffer = TKesuFWbuffer*;

// The bootloader's block buffer as the host mirrors it.
struct TKesu2kBuffer {
  std::array<std::uint8_t, kFlashBlockSize> Buffer{};
  int Length = 0;
  int CurPos = 0;  // 1-based position of the next byte to transfer
};

struct TKesuFWfileParams {
  std::u16string PrjName;
  int Revision = 0;
  double ReleaseDate = 0;
  std::uint32_t ui32FwSize = 0;      // image size in words
  std::uint32_t ui32FwCheckSum = 0;
};

class TKesuFwUpgrade final : public UsbReplyFilter {
 public:
  TKesuFwUpgrade(TKesuUSBdriver& usb, LinkPlatform& platform, FirmwareFileSource* file);
  ~TKesuFwUpgrade() override;
  TKesuFwUpgrade(const TKesuFwUpgrade&) = delete;
  TKesuFwUpgrade& operator=(const TKesuFwUpgrade&) = delete;

  void Init();
  static void BufInit(TKesuFWbuffer& pBuff);

  // Loads a firmware file through the firmware-file object. Nothing is
  // loaded unless its size (1..131,072 words) and checksum check out.
  KESU_FW_UPGRADE_RET_VAL ReadFromDbEncryptFile(const std::string& sFileName);
  // Raw image files: the words one after the other, 4 bytes each, LSB first.
  KESU_FW_UPGRADE_RET_VAL ReadFromFile(const std::string& sFileName);
  KESU_FW_UPGRADE_RET_VAL SaveFlashFWtoFile(const std::string& sFileName) const;

  // Starts writing ZuMEKfwUpgradeDatFile; an empty image is refused
  // (KESU_FW_UPGRADE_RET_INVALID_PARAMETER, nothing sent).
  KESU_FW_UPGRADE_RET_VAL WriteFWstart();
  KESU_FW_UPGRADE_RET_VAL ReadFWstart();
  KESU_USB_RET_VAL UsbFWupgradeIsrHandler(PTUsbDataBuf Data, std::uint8_t& CommandID) override;

  KESU_FW_UPGRADE_STATUS_VAL GetStatus() const { return Status; }
  KESU_FW_UPGRADE_STATUS_VAL ClearStatus();
  int GetFWupgradeWriteProgress() const;
  int GetFWupgradeReadProgress() const;

  // The image header's fields and the sum of an image's words
  // (firmware_image_format.h): the file image (Dat) is read with the file
  // image's minimum lengths, the read-back image (Flash) with the read-back's.
  // kImageFieldNotAvailable (all ones) when the image is too short.
  std::uint32_t GetCheckSumFromDatFWBuffer() const;
  std::uint32_t GetCheckSumFromFlashFWBuffer() const;
  std::uint32_t GetFWrevisionFromDatBuffer() const;
  std::uint32_t GetFWrevisionFromFlashBuffer() const;
  std::uint32_t GetDatAppFWsize() const;
  std::uint32_t GetFlashAppFWsize() const;
  std::uint32_t CalculateCheckSumFromDatFWBuffer() const;
  std::uint32_t CalculateCheckSumFromFlashFWBuffer() const;
  std::uint32_t CheckDATFWdataConsistency() const { return CalculateCheckSumFromDatFWBuffer(); }
  std::uint32_t CheckFlashFWdataConsistency() const { return CalculateCheckSumFromFlashFWBuffer(); }
  // -1 when either image is empty; else the 1-based position of the first
  // differing word within the shorter image, or 0.
  int CompareFWbuffers() const;

  // Fields, in the logger link's terms.
  TKesuFWbuffer ZuMEKfwUpgradeDatFile;    // the image loaded from a file
  TKesuFWbuffer ZuMEKfwUpgradeFlashFile;  // an image read back from the logger
  TKesu2kBuffer ZuMEKfw2kFlashBuffer;     // the block under transfer
  TKesuFWfileParams KeSUfwFileParams;
  KESU_FW_UPGRADE_STATUS_VAL Status = KESU_FW_UPGRADE_STATUS_OK;
  int Block2kBtoBeWrittenToFlash = 0;
  int RepeatCnt = 0;

 private:
  // What the state machine waits for.
  enum class Await : std::uint8_t { Nothing, Piece, Program, BlockRead, PieceRead };

  KESU_FW_UPGRADE_RET_VAL ZuMEKwriteFlashBuff(int offset, int count);
  KESU_FW_UPGRADE_RET_VAL ZuMEKwriteBuffToFlash(std::uint32_t address, int count);
  KESU_FW_UPGRADE_RET_VAL ZuMEKreadFlashBlockToBuff(std::uint32_t address, int count);
  KESU_FW_UPGRADE_RET_VAL ZuMEKreadFlashBuff(int offset, int count);
  KESU_FW_UPGRADE_RET_VAL ZuMEKwriteAllFlashBuff();
  KESU_FW_UPGRADE_RET_VAL ZuMEKreadAllFlashBuff();

  void on_piece_written(const TUsbDataBuf& reply);
  void on_block_programmed(const TUsbDataBuf& reply);
  void on_block_read(const TUsbDataBuf& reply);
  void on_piece_read(const TUsbDataBuf& reply);
  bool send_next_piece();
  bool resend_or_fail();
  bool program_block();
  void load_block(std::uint32_t first_word);
  bool request_block_read();
  void fail(KESU_FW_UPGRADE_STATUS_VAL error);
  void finish(KESU_FW_UPGRADE_STATUS_VAL done);
  void progress();
  void watch_for_stall();

  TKesuUSBdriver& usb_;
  LinkPlatform& platform_;
  FirmwareFileSource* file_;  // may be null: no firmware files then

  Await await_ = Await::Nothing;
  int piece_offset_ = 0;      // block offset of the piece in flight
  int piece_count_ = 0;       // its byte count
  int retries_ = 0;           // resends of the piece or block in flight
  int block_bytes_ = 0;       // bytes the block in flight programs or reads
  std::uint32_t block_address_ = 0;
  bool pausing_ = false;      // between two blocks: replies are stale
  std::uint64_t last_progress_ = 0;
  std::uint64_t program_sent_at_ = 0;  // when the block in flight was sent to be programmed
  plat::TimerId watchdog_ = 0;
};

}  // namespace logger
