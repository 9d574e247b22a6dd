#pragma once
// FWdatCryptDBFile: TFFWdatCryptDBFileSupport, the reader and writer of
// firmware files (".fw"). A firmware file is the engine's in-memory
// database "FwDatabase" saved whole (zlib, block size 1 MiB) with two
// tables:
//   tFwParam, one row, read and written by position:
//     0 ProductName  8-bit string, 20   product name
//     1 FwVersion    32-bit integer     revision x 100
//     2 ReleaseDate  float              release date-time
//     3 FwSize       32-bit integer     image size in 32-bit words
//     4 FwCheckSum   64-bit integer     sum of the stored uData values mod 2^32
//   tFwData, one row per word, read in table (insertion) order:
//     ID autoincrement, uData 64-bit integer holding one scrambled word.
// Row i holds word n - 1 - i of an n-word image, scrambled with the
// constants of link/logger_protocol.h: u(i) = w + A + i * M modulo 2^32.
//
// Files are untrusted input: the reader checks what it reads and never
// writes past the caller's buffer; a file it cannot use ends in an engine
// error or a False result. The writer takes 1 to 65,536 words; saving goes
// through the engine's atomic file writer, so a failed save leaves the
// previous file as it was.
//
// File names are UTF-8 paths.
// Ownership: owns its components (tables declared after the database).
// Thread safety: one thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/components/KVTDatabase.h"
#include "engine/components/KVTTable.h"
#include "link/logger_app_services.h"

namespace app {

inline constexpr const char* kFwDatabaseName = "FwDatabase";
// The most words a firmware file's writer takes.
inline constexpr std::uint32_t kFwFileMaxWords = 65536;

// The stored value of word w in row i, and back.
std::uint32_t scramble_fw_word(std::uint32_t w, std::uint32_t i) noexcept;
std::uint32_t unscramble_fw_word(std::uint32_t u, std::uint32_t i) noexcept;

class TFFWdatCryptDBFileSupport : public logger::FirmwareFileSource {
 public:
  TFFWdatCryptDBFileSupport();
  ~TFFWdatCryptDBFileSupport() override;
  TFFWdatCryptDBFileSupport(const TFFWdatCryptDBFileSupport&) = delete;
  TFFWdatCryptDBFileSupport& operator=(const TFFWdatCryptDBFileSupport&) = delete;

  // --- reading ---------------------------------------------------------------------
  // Replaces the in-memory database by the file's and opens both tables.
  // True; a missing, unreadable or foreign file raises (the in-memory
  // database is then gone).
  bool LoadFile(const std::string& name) override;
  // The parameter row. False when tFwParam has no row, fewer than five
  // fields or a null value. FwSize and the checksum are the low 32 bits.
  bool ReadFwParamItems(std::u16string& PrjName, int& FwRev, double& RelDate, std::uint32_t& FwSize,
                        std::uint32_t& ui32CheckSum) override;
  // Words FwSize - 1 down to 0 of pData from the first FwSize rows; True
  // when FwSize rows were read. False, with nothing written, when FwSize
  // exceeds pData; False when the table ends first or a stored value is
  // null or outside 0..2^32 - 1.
  bool ReadFwDataItems(std::span<std::uint32_t> pData, std::uint32_t FwSize,
                       std::uint32_t& ui32CheckSum) override;

  // --- writing ---------------------------------------------------------------------
  // A new, empty in-memory database with both tables, open. True.
  bool FWcryptFileCreate();
  // The rows of words FwSize - 1 down to 0 of pData. FwSize must be 1 to
  // kFwFileMaxWords and at most pData's size (kErrFirmwareImageSize
  // otherwise, nothing inserted). True.
  bool InsertFwDataItems(std::span<const std::uint32_t> pData, std::uint32_t FwSize,
                         std::uint32_t& ui32CheckSum);
  bool InsertFwParamItems(std::u16string_view PrjName, int FwRev, double RelDate, std::uint32_t FwSize,
                          std::uint32_t ui32CheckSum);
  // Writes the database to the file (replaced atomically) and opens it
  // again. True.
  bool SaveFile(const std::string& name);

  std::unique_ptr<kvt::TKVTDatabase> KVTDatabase1;
  std::unique_ptr<kvt::TKVTTable> KVTTable1;  // tFwParam
  std::unique_ptr<kvt::TKVTTable> KVTTable2;  // tFwData

 private:
  void close_all();
};

}  // namespace app
