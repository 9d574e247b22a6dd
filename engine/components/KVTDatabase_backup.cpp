// TKVTDatabase, backup files: a closed disk database written into a backup
// file and rebuilt from one, and what a backup file tells without a
// restore. The backup copies the database file byte for byte, so a restore
// gives the same file back. Part of the KVTDatabase unit.
//
// Backup file layout (little-endian):
//  off  size  field            meaning                               bad value
//    0     4  signature        "KVTB"                                other bytes
//    4     4  BlockSize        bytes per data chunk (signed)         < 1, > 64 MiB
//    8     1  compression      0 none, 1 zlib, 2 bzip2, 3 PPM        > 3
//    9     1  level            compression level                     > 9
//   10   268  crypto header    algorithm byte at 270 (0: plain, the  unknown
//                              rest zeros), mode at 271, password    algorithm
//                              flag at 272                           or mode
//  278     8  Date             local time, days since 1899-12-30
//  286     8  DatabaseSize     database file size (signed)           < 0
//  294     4  TableCount       number of tables                      < 0
//  298     4  DescriptionSize  description bytes (2 x characters)    odd, > InfoSize-4
//  302     4  InfoSize         bytes of the information section      < 0, > rest
//  306  Info  information      description (4-byte byte length +
//                              UTF-16LE), then the table-name list
//                              in its stream form to the section end
//  306+Info    data            the database file: unchanged (no compression,
//                              no cipher); chunks of BlockSize bytes each
//                              encrypted on its own (cipher only); or per
//                              chunk a block CompressedSize (4), Uncompressed-
//                              Size (4) and the compressed bytes, encrypted
//                              when there is a cipher.
// With a cipher the 28 bytes at 278 and the whole information section are
// each stored encrypted as one buffer. There is no checksum: a restore
// checks every block and the rebuilt file's size and database header before
// the file replaces the database.
#include <algorithm>
#include <ctime>
#include <span>

#include "engine/components/KVTDatabase.h"
#include "engine/components/component_messages.h"
#include "engine/components/database_file_ops.h"
#include "engine/components/framework/database_error.h"
#include "engine/crypto/data_codec.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/foundation/le_bytes.h"
#include "engine/storage/database_header_format.h"

namespace kvt {

namespace {

using component_messages::kMsgOpenDatabase;

constexpr std::size_t kMsgBackupNameEmpty = 244;
constexpr std::size_t kMsgBackupCryptoInvalid = 458;
constexpr std::size_t kMsgBackupMissing = 459;
constexpr std::size_t kMsgBackupInvalid = 460;
constexpr std::size_t kMsgNeedsRecovery = 505;
constexpr std::size_t kMsgBlockSizeZero = 357;

constexpr std::int64_t kBackupHeaderSize = 306;
constexpr std::size_t kBackupCryptoOffset = 10;
constexpr std::size_t kBackupSealedOffset = 278;  // the 28 bytes encrypted as one
constexpr std::size_t kBackupSealedSize = 28;
constexpr std::int32_t kBackupMaxBlockSize = 64 * 1024 * 1024;
constexpr std::uint8_t kBackupSignature[4] = {'K', 'V', 'T', 'B'};

using BackupHeaderBytes = std::array<std::uint8_t, kBackupHeaderSize>;

// The header's fields once read and checked.
struct BackupHeader {
  std::int32_t BlockSize = 0;
  TKVTCompressionAlgorithm Compression = acaNone;
  std::uint8_t Level = 0;
  TKVTCryptoHeader Crypto;
  double Date = 0;
  std::int64_t DatabaseSize = 0;
  std::int32_t TableCount = 0;
  std::int32_t DescriptionSize = 0;
  std::int32_t InfoSize = 0;
};

// Local time as days since 30 December 1899.
double backup_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  const double seconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff);
  return 25569.0 + seconds / 86400.0;
}

bool has_backup_signature(const BackupHeaderBytes& b) {
  return std::equal(std::begin(kBackupSignature), std::end(kBackupSignature), b.begin());
}

// Reads the first header bytes; false for a shorter file.
bool read_backup_header_bytes(TKVTStream& File, BackupHeaderBytes& Bytes) {
  if (File.Size() < kBackupHeaderSize) return false;
  File.SetPosition(0);
  LoadDataFromStream(Bytes.data(), kBackupHeaderSize, File, kErrBackupReadHeader);
  return true;
}

// The settings a backup's stored crypto header is checked and decrypted
// with: the caller's key or password, the stored algorithm and mode.
TKVTCryptoInfo backup_crypto(TKVTBackupParamsEditor& Params, const BackupHeader& Header) {
  TKVTCryptoInfo info = Params.CryptoParams().GetCryptoParams();
  info.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(Header.Crypto.CryptoAlgorithm);
  info.CryptoMode = static_cast<TKVTCryptoMode>(Header.Crypto.CryptoMode);
  return info;
}

}  // namespace

// Reads and checks a backup header; the part that is stored encrypted is
// read later by open_backup_sealed. Raises "Error - invalid backup file".
namespace backup_format {

[[noreturn]] void invalid(dbf::Component* Owner) {
  dbf::DatabaseError(kMessageTable[kMsgBackupInvalid], Owner);
}

BackupHeader parse_plain(const BackupHeaderBytes& b, dbf::Component* Owner) {
  if (!has_backup_signature(b)) invalid(Owner);
  BackupHeader h;
  h.BlockSize = le_get<std::int32_t>(b.data() + 4);
  if (h.BlockSize < 1 || h.BlockSize > kBackupMaxBlockSize) invalid(Owner);
  if (b[8] > acaPPM || b[9] > 9) invalid(Owner);
  h.Compression = static_cast<TKVTCompressionAlgorithm>(b[8]);
  h.Level = b[9];
  h.Crypto = ReadCryptoHeader(std::span<const std::uint8_t>(b.data() + kBackupCryptoOffset,
                                                            kCryptoHeaderSize),
                              kErrBackupReadHeader);
  if (h.Crypto.CryptoAlgorithm > kMaxCryptoAlgorithm) invalid(Owner);
  if (h.Crypto.CryptoAlgorithm != craNone && h.Crypto.CryptoMode > kMaxCryptoMode) invalid(Owner);
  return h;
}

// Decrypts (when Info has a cipher) and checks the fields from offset 278.
void parse_sealed(BackupHeaderBytes b, const TKVTCryptoInfo& Info, std::int64_t FileSize,
                  BackupHeader& h, dbf::Component* Owner) {
  std::uint8_t* sealed = b.data() + kBackupSealedOffset;
  if (Info.CryptoAlgorithm != craNone) DecryptBuffer(Info, sealed, kBackupSealedSize);
  h.Date = le_get<double>(sealed);
  h.DatabaseSize = le_get<std::int64_t>(sealed + 8);
  h.TableCount = le_get<std::int32_t>(sealed + 16);
  h.DescriptionSize = le_get<std::int32_t>(sealed + 20);
  h.InfoSize = le_get<std::int32_t>(sealed + 24);
  if (h.DatabaseSize < 0 || h.TableCount < 0 || h.InfoSize < 0 ||
      h.InfoSize > FileSize - kBackupHeaderSize || h.DescriptionSize < 0 ||
      h.DescriptionSize % 2 != 0 || h.DescriptionSize > static_cast<std::int64_t>(h.InfoSize) - 4) {
    invalid(Owner);
  }
}

// Reads the information section (decrypted) into Section, positioned at 0;
// checks that the stored description length equals DescriptionSize.
void read_section(TKVTStream& File, const TKVTCryptoInfo& Info, const BackupHeader& h,
                  TKVTMemoryStream& Section, dbf::Component* Owner) {
  File.SetPosition(kBackupHeaderSize);
  Section.SetSize(h.InfoSize);
  LoadDataFromStream(Section.Buffer(), h.InfoSize, File, kErrBackupReadDescription);
  if (Info.CryptoAlgorithm != craNone) DecryptBuffer(Info, Section.Buffer(), h.InfoSize);
  if (le_get<std::int32_t>(Section.Buffer()) !=
      h.DescriptionSize) {
    invalid(Owner);
  }
  Section.SetPosition(0);
}

}  // namespace backup_format

std::string TKVTDatabase::backup_file_path(const std::string& AnsiName,
                                           const std::u16string& WideName,
                                           std::int32_t EmptyCode) {
  CheckInactiveForChange();
  if (AnsiName.empty() && WideName.empty()) {
    RaiseKVTError(EmptyCode, kMessageTable[kMsgBackupNameEmpty]);
  }
  return file_name_pair_path(AnsiName, WideName, false);
}

void TKVTDatabase::Backup(const std::string& BackupFileName,
                          const std::u16string& BackupFileNameUnicode) {
  const std::string target =
      backup_file_path(BackupFileName, BackupFileNameUnicode, kErrBackupFileNameEmpty);
  TKVTBackupParamsEditor& params = *FBackupParams;
  if (params.BlockSize <= 0) {
    RaiseKVTError(kErrSaveToStreamBlockSize, kMessageTable[kMsgBlockSizeZero]);
  }
  const std::string source = file_path(false);
  if (has_hot_journal(source)) {
    RaiseKVTError(kErrDatabaseNeedsRecovery, kMessageTable[kMsgNeedsRecovery],
                  {utf8_to_utf16(source)});
  }
  const auto refuse_open = [this] {
    dbf::DatabaseError(std::u16string(msg(kMsgOpenDatabase)) + u" 4", this);
  };
  {
    ExclusiveFileLock probe(source);
    if (!probe.Held() && !probe.Missing()) refuse_open();
  }
  // The table names come through a connection of their own, before the
  // file is locked against every other open for the copy.
  TKVTWideStringList tables;
  GetTablesList(&tables);
  ExclusiveFileLock lock(source);
  if (!lock.Held() && !lock.Missing()) refuse_open();
  const TKVTCryptoInfo crypto = params.CryptoParams().GetCryptoParams();
  const bool encrypted = crypto.CryptoAlgorithm != craNone;

  BackupHeaderBytes header{};
  std::copy(std::begin(kBackupSignature), std::end(kBackupSignature), header.begin());
  le_put(header.data() + 4, params.BlockSize);
  header[8] = static_cast<std::uint8_t>(params.CompressionAlgorithm);
  header[9] = params.CompressionMode;
  if (encrypted) {
    TKVTCryptoHeader ch;
    MakeCryptoHeader(crypto, ch);
    WriteCryptoHeader(ch, std::span<std::uint8_t, kCryptoHeaderSize>(
                              header.data() + kBackupCryptoOffset, kCryptoHeaderSize));
  }
  TKVTFileStream database(source, file_mode::kOpenRead | file_mode::kShareDenyWrite);

  TKVTMemoryStream section;
  SaveWideStringToStream(params.Description, section, kErrBackupWriteDescription);
  tables.SaveToStream(section);
  const auto info_size = static_cast<std::int32_t>(section.Size());
  std::uint8_t* sealed = header.data() + kBackupSealedOffset;
  le_put(sealed, backup_now());
  le_put(sealed + 8, database.Size());
  le_put(sealed + 16, static_cast<std::int32_t>(tables.Count()));
  le_put(sealed + 20, static_cast<std::int32_t>(params.Description.size() * 2));
  le_put(sealed + 24, info_size);
  if (encrypted) {
    EncryptBuffer(crypto, sealed, kBackupSealedSize);
    EncryptBuffer(crypto, section.Buffer(), info_size);
  }

  AtomicFileWriter writer(target);
  TKVTStream& out = writer.Stream();
  SaveDataToStream(header.data(), kBackupHeaderSize, out, kErrBackupWriteDescription);
  SaveDataToStream(section.Buffer(), info_size, out, kErrBackupWriteDescription);
  bool aborted = false;
  TKVTProgressEvent progress;
  if (OnProgress) {
    progress = [this, &aborted](TKVTStream&, double percent, bool& abort) {
      DoProgress(percent, TKVTDatabaseOperation::dbopBackup, abort);
      if (abort) aborted = true;
    };
  }
  EncryptAndCompressStream(crypto, static_cast<TKVTCompressionAlgorithm>(params.CompressionAlgorithm),
                           params.CompressionMode, params.BlockSize, database, out, progress);
  // An abort keeps the previous backup file: the temporary one goes.
  if (aborted) return;
  writer.Commit();
}

void TKVTDatabase::Restore(const std::string& BackupFileName,
                           const std::u16string& BackupFileNameUnicode) {
  const std::string source =
      backup_file_path(BackupFileName, BackupFileNameUnicode, kErrRestoreFileNameEmpty);
  if (!FileExistsEx(BackupFileName, BackupFileNameUnicode)) {
    dbf::DatabaseError(kMessageTable[kMsgBackupMissing], this);
  }
  TKVTFileStream backup(source, file_mode::kOpenRead | file_mode::kShareDenyWrite);
  BackupHeaderBytes bytes{};
  if (!read_backup_header_bytes(backup, bytes)) backup_format::invalid(this);
  BackupHeader h = backup_format::parse_plain(bytes, this);
  const TKVTCryptoInfo crypto = backup_crypto(*FBackupParams, h);
  if (crypto.CryptoAlgorithm != craNone && !CheckCryptoHeader(h.Crypto, crypto)) {
    dbf::DatabaseError(kMessageTable[kMsgBackupCryptoInvalid], this);
  }
  const std::int64_t file_size = backup.Size();
  backup_format::parse_sealed(bytes, crypto, file_size, h, this);
  {
    TKVTMemoryStream section;
    backup_format::read_section(backup, crypto, h, section, this);
  }
  // Data without blocks must be exactly the database's bytes.
  const std::int64_t data_size = file_size - kBackupHeaderSize - h.InfoSize;
  if (h.Compression == acaNone && data_size != h.DatabaseSize) backup_format::invalid(this);

  const std::string target = file_path(false);
  const auto refuse_open = [this] {
    dbf::DatabaseError(std::u16string(msg(kMsgOpenDatabase)) + u" 4", this);
  };
  {
    ExclusiveFileLock probe(target);
    if (!probe.Held() && !probe.Missing()) refuse_open();
  }
  AtomicFileWriter writer(target);
  TKVTStream& out = writer.Stream();
  bool aborted = false;
  TKVTProgressEvent progress;
  if (OnProgress) {
    progress = [this, &aborted](TKVTStream&, double percent, bool& abort) {
      DoProgress(percent, TKVTDatabaseOperation::dbopRestore, abort);
      if (abort) aborted = true;
    };
  }
  backup.SetPosition(kBackupHeaderSize + h.InfoSize);
  // No chunk or block of a sound backup is larger than the database, so
  // the block buffers never exceed what the header's size allows, whatever
  // BlockSize claims; the chunking of the data stays the same.
  const auto buffer_size = static_cast<std::int32_t>(
      std::max<std::int64_t>(1, std::min<std::int64_t>(h.BlockSize, h.DatabaseSize)));
  try {
    DecryptAndDecompressStream(crypto, h.Compression, h.Level, buffer_size, backup, out,
                               progress);
  } catch (const EKVTException& e) {
    // A block that does not fit or does not decompress to its stated size.
    if (e.NativeError() == kErrDecodeFailed || e.NativeError() == kErrDecodeSizeMismatch) {
      backup_format::invalid(this);
    }
    throw;
  }
  if (aborted) return;
  // The rebuilt file replaces the database only when it is whole.
  if (out.Size() != h.DatabaseSize || h.DatabaseSize < static_cast<std::int64_t>(kDBHeaderSize)) {
    backup_format::invalid(this);
  }
  std::array<std::uint8_t, kDBHeaderSize> db_header{};
  out.SetPosition(0);
  LoadDataFromStream(db_header.data(), kDBHeaderSize, out, kErrBackupReadHeader);
  const TKVTDBHeader dh = decode_db_header(db_header);
  if (dh.Signature != DatabaseSignature() || !(dh.Version >= kMinDatabaseVersion) ||
      !(dh.Version <= kMaxDatabaseVersion)) {
    backup_format::invalid(this);
  }
  {
    ExclusiveFileLock probe(target);
    if (!probe.Held() && !probe.Missing()) refuse_open();
  }
  writer.Commit();
}

TKVTBackupInfo TKVTDatabase::GetBackupInfo(const std::string& BackupFileName,
                                           TKVTWideStringList* Tables,
                                           const std::u16string& BackupFileNameUnicode) {
  if (!FileExistsEx(BackupFileName, BackupFileNameUnicode)) {
    dbf::DatabaseError(kMessageTable[kMsgBackupMissing], this);
  }
  TKVTFileStream backup(file_name_pair_path(BackupFileName, BackupFileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyNone);
  BackupHeaderBytes bytes{};
  if (!read_backup_header_bytes(backup, bytes)) backup_format::invalid(this);
  BackupHeader h = backup_format::parse_plain(bytes, this);
  TKVTBackupInfo result;
  result.Encrypted = h.Crypto.CryptoAlgorithm != craNone;
  result.EncryptedByPassword = h.Crypto.CryptoAskPassword != 0;
  const TKVTCryptoInfo crypto = backup_crypto(*FBackupParams, h);
  if (result.Encrypted && !CheckCryptoHeader(h.Crypto, crypto)) return result;
  backup_format::parse_sealed(bytes, crypto, backup.Size(), h, this);
  if (h.InfoSize > 0) {
    TKVTMemoryStream section;
    backup_format::read_section(backup, crypto, h, section, this);
    LoadWideStringFromStream(result.Description, section, kErrBackupReadDescription);
    if (Tables != nullptr) Tables->LoadFromStream(section);
  }
  result.TableCount = h.TableCount;
  result.Date = h.Date;
  result.FileSize = h.DatabaseSize;
  return result;
}

bool TKVTDatabase::IsKuvetraBackupFile(const std::string& BackupFileName,
                                       const std::u16string& BackupFileNameUnicode) {
  if (!FileExistsEx(BackupFileName, BackupFileNameUnicode)) return false;
  TKVTFileStream backup(file_name_pair_path(BackupFileName, BackupFileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyNone);
  BackupHeaderBytes bytes{};
  return read_backup_header_bytes(backup, bytes) && has_backup_signature(bytes);
}

bool TKVTDatabase::IsKuvetraBackupFileCryptoParamsValid(
    const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode) {
  if (!FileExistsEx(BackupFileName, BackupFileNameUnicode)) return false;
  TKVTFileStream backup(file_name_pair_path(BackupFileName, BackupFileNameUnicode, false),
                        file_mode::kOpenRead | file_mode::kShareDenyNone);
  BackupHeaderBytes bytes{};
  if (!read_backup_header_bytes(backup, bytes) || !has_backup_signature(bytes)) return false;
  TKVTCryptoHeader ch = ReadCryptoHeader(
      std::span<const std::uint8_t>(bytes.data() + kBackupCryptoOffset, kCryptoHeaderSize),
      kErrBackupReadHeader);
  if (ch.CryptoAlgorithm == craNone) return true;
  if (ch.CryptoAlgorithm > kMaxCryptoAlgorithm || ch.CryptoMode > kMaxCryptoMode) return false;
  BackupHeader h;
  h.Crypto = ch;
  return CheckCryptoHeader(ch, backup_crypto(*FBackupParams, h));
}

}  // namespace kvt
