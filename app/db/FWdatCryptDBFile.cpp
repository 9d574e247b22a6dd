// Firmware files (FWdatCryptDBFile.h).
#include "app/db/FWdatCryptDBFile.h"

#include <cstdint>
#include <limits>

#include "app/db/app_db_errors.h"
#include "engine/foundation/KVTExcept.h"
#include "link/logger_protocol.h"
#include "platform/core/utf.h"

namespace app {

namespace {

// The block size handed to the engine's save of the whole database; 1,048,576 bytes is 1 MiB.
constexpr std::int32_t kFwFileBlockSize = 1048576;
// The password the writer sets before it creates the database; the
// in-memory engine does not encipher, so it changes no byte of the file.
constexpr std::u16string_view kFwWriterPassword = u"Morvek481";

// A stored 64-bit value as a 32-bit word; false when null or out of range.
bool stored_word(const kvt::dbf::Field& f, std::uint32_t& word) {
  if (f.IsNull()) return false;
  const std::int64_t v = f.AsLargeInt();
  // Accepts exactly 0 to 4,294,967,295: a stored -1 or 4,294,967,296 gives false and leaves word
  // untouched, so an out-of-range value never wraps into a plausible word.
  if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return false;
  word = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Unsigned arithmetic wraps modulo 2^32, so row 0 gets only the addend and each later row adds one
// more multiplier; unscramble_fw_word subtracts the same terms under the same wrap and undoes it
// for any w and i.
std::uint32_t scramble_fw_word(std::uint32_t w, std::uint32_t i) noexcept {
  return w + logger::FirmwareFileScrambleAddend + i * logger::FirmwareFileScrambleMultiplier;
}

std::uint32_t unscramble_fw_word(std::uint32_t u, std::uint32_t i) noexcept {
  return u - logger::FirmwareFileScrambleAddend - i * logger::FirmwareFileScrambleMultiplier;
}

TFFWdatCryptDBFileSupport::TFFWdatCryptDBFileSupport() {
  // Database and both tables are in memory and share kFwDatabaseName, which is how the tables find
  // the database they belong to.
  KVTDatabase1 = std::make_unique<kvt::TKVTDatabase>(nullptr);
  KVTDatabase1->SetInMemory(true);
  KVTDatabase1->SetDatabaseName(kFwDatabaseName);
  KVTTable1 = std::make_unique<kvt::TKVTTable>();
  KVTTable1->SetInMemory(true);
  KVTTable1->SetDatabaseName(kFwDatabaseName);
  KVTTable1->SetTableName(u"tFwParam");
  KVTTable2 = std::make_unique<kvt::TKVTTable>();
  KVTTable2->SetInMemory(true);
  KVTTable2->SetDatabaseName(kFwDatabaseName);
  KVTTable2->SetTableName(u"tFwData");
}

TFFWdatCryptDBFileSupport::~TFFWdatCryptDBFileSupport() {
  KVTTable2.reset();
  KVTTable1.reset();
  KVTDatabase1.reset();
}

void TFFWdatCryptDBFileSupport::close_all() {
  KVTTable1->Close();
  KVTTable2->Close();
  KVTDatabase1->Close();
}

bool TFFWdatCryptDBFileSupport::LoadFile(const std::string& name) {
  // Tables and database are closed first so the load can replace the in-memory database; the
  // database is opened before its tables.
  close_all();
  KVTDatabase1->LoadDatabaseFromFile(std::string(), plat::utf8_to_utf16(name));
  KVTDatabase1->Open();
  KVTTable1->Open();
  KVTTable2->Open();
  return true;
}

bool TFFWdatCryptDBFileSupport::ReadFwParamItems(std::u16string& PrjName, int& FwRev, double& RelDate,
                                                 std::uint32_t& FwSize, std::uint32_t& ui32CheckSum) {
  kvt::TKVTTable& t = *KVTTable1;
  t.First();
  // Every check, nulls included, comes before the first assignment, so a false result leaves all
  // five outputs untouched.
  if (t.Eof() || t.FieldCount() < 5) return false;
  for (std::int32_t i = 0; i < 5; ++i)
    if (t.Fields(i).IsNull()) return false;
  PrjName = t.Fields(0).AsWideString();
  FwRev = t.Fields(1).AsInteger();
  RelDate = t.Fields(2).AsFloat();
  FwSize = static_cast<std::uint32_t>(t.Fields(3).AsLargeInt());
  ui32CheckSum = static_cast<std::uint32_t>(t.Fields(4).AsLargeInt());
  return true;
}

bool TFFWdatCryptDBFileSupport::ReadFwDataItems(std::span<std::uint32_t> pData, std::uint32_t FwSize,
                                                std::uint32_t& ui32CheckSum) {
  ui32CheckSum = 0;
  // Checked before the table is touched, so pData stays as it was.
  if (FwSize > pData.size()) return false;
  kvt::TKVTTable& t = *KVTTable2;
  if (t.FieldCount() < 2) return false;
  const kvt::dbf::Field& data = t.Fields(1);
  t.First();
  std::uint32_t i = 0;
  // Row i lands at pData[FwSize - 1 - i]: with FwSize 3, row 0 fills pData[2] and row 2 fills
  // pData[0]. Rows past FwSize are not read, and the checksum sums the stored values with wrap, as
  // the writer does.
  for (; i < FwSize && !t.Eof(); ++i, t.Next()) {
    std::uint32_t u = 0;
    if (!stored_word(data, u)) return false;
    pData[FwSize - 1 - i] = unscramble_fw_word(u, i);
    ui32CheckSum += u;
  }
  // False when the table ran out before FwSize rows, with the words already unscrambled left in
  // pData; FwSize 0 reads nothing and gives true.
  return i == FwSize;
}

bool TFFWdatCryptDBFileSupport::FWcryptFileCreate() {
  // The in-memory database is closed with its tables before it is deleted and created anew.
  close_all();
  // An in-memory database still used by another engine session survives
  // the first delete; the second one is its last chance.
  for (int attempt = 0; attempt < 2 && KVTDatabase1->Exists(); ++attempt) KVTDatabase1->DeleteDatabase();
  KVTDatabase1->CryptoParams().SetPassword(kFwWriterPassword);
  KVTDatabase1->CreateDatabase();
  KVTDatabase1->Open();
  kvt::TKVTTable& param = *KVTTable1;
  // Definitions are cleared first because the same components are reused on every create; the five
  // fields go in the order the reader reads by position.
  param.GetFieldDefs().Clear();
  param.GetFieldDefs().Add(u"ProductName", kvt::ftString, 20);
  param.GetFieldDefs().Add(u"FwVersion", kvt::ftInteger);
  param.GetFieldDefs().Add(u"ReleaseDate", kvt::ftFloat);
  param.GetFieldDefs().Add(u"FwSize", kvt::ftInteger);
  param.GetFieldDefs().Add(u"FwCheckSum", kvt::ftLargeint);
  param.GetIndexDefs().Clear();
  param.CreateTable();
  param.Open();
  kvt::TKVTTable& data = *KVTTable2;
  data.GetFieldDefs().Clear();
  data.GetFieldDefs().Add(u"ID", kvt::ftAutoInc);
  data.GetFieldDefs().Add(u"uData", kvt::ftLargeint);
  data.GetIndexDefs().Clear();
  data.CreateTable();
  data.Open();
  return true;
}

bool TFFWdatCryptDBFileSupport::InsertFwDataItems(std::span<const std::uint32_t> pData, std::uint32_t FwSize,
                                                  std::uint32_t& ui32CheckSum) {
  // All checks come before the first Append, so a rejected size inserts no row and leaves
  // ui32CheckSum unchanged.
  if (FwSize == 0 || FwSize > kFwFileMaxWords || FwSize > pData.size())
    kvt::RaiseKVTError(kErrFirmwareImageSize, kvt::kMessageTable[511], {FwSize});
  ui32CheckSum = 0;
  kvt::TKVTTable& t = *KVTTable2;
  for (std::uint32_t i = 0; i < FwSize; ++i) {
    // The reversed order and scramble index match what ReadFwDataItems undoes, so reading back
    // yields pData and the same checksum.
    const std::uint32_t u = scramble_fw_word(pData[FwSize - 1 - i], i);
    t.Append();
    t.Fields(1).SetAsLargeInt(u);
    t.Post();
    ui32CheckSum += u;
  }
  return true;
}

bool TFFWdatCryptDBFileSupport::InsertFwParamItems(std::u16string_view PrjName, int FwRev, double RelDate,
                                                   std::uint32_t FwSize, std::uint32_t ui32CheckSum) {
  if (FwSize > kFwFileMaxWords) kvt::RaiseKVTError(kErrFirmwareImageSize, kvt::kMessageTable[511], {FwSize});
  kvt::TKVTTable& t = *KVTTable1;
  t.Append();
  t.Fields(0).SetAsWideString(PrjName);
  t.Fields(1).SetAsInteger(FwRev);
  t.Fields(2).SetAsFloat(RelDate);
  // The kFwFileMaxWords check keeps FwSize inside the signed 32-bit column.
  t.Fields(3).SetAsInteger(static_cast<std::int32_t>(FwSize));
  t.Fields(4).SetAsLargeInt(ui32CheckSum);
  t.Post();
  return true;
}

bool TFFWdatCryptDBFileSupport::SaveFile(const std::string& name) {
  // The database is closed for the save and opened again afterwards, so later calls find it open.
  KVTDatabase1->Close();
  KVTDatabase1->SaveDatabaseToFile(std::string(), plat::utf8_to_utf16(name),
                                   kvt::TCompressionAlgorithm::caZLIB, 0, kFwFileBlockSize);
  KVTDatabase1->Open();
  return true;
}

}  // namespace app
