#include "engine/storage/KVTDiskEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <unistd.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/engine_clock.h"
#include "engine/foundation/engine_random.h"
#include "engine/storage/KVTPageArray.h"

namespace kvt {
namespace {

// The shortest wait for a lock byte of a shared open.
constexpr std::uint32_t kMinLockByteWaitMs = 10000;

// Text for error messages only: the two names are simply joined, so when one of them is empty the
// other shows alone.
std::string database_names_text(const std::string& ansi, const std::u16string& wide) {
  return ansi + utf16_to_utf8(wide);
}

}  // namespace

// The base starts with a 4096-byte page size; CreateAndOpenDatabase and OpenDatabase later replace
// FPageSize with the argument or the stored header value.
TKVTDiskPageManager::TKVTDiskPageManager(TKVTLockParams aLockParams)
    : TKVTPageManager(4096, kDiskPageHeaderSize),
      FDatabaseFileThreadSync(this, "TKVTDiskPageManager", "DatabaseFile"),
      FFSMThreadSync(false, this, "TKVTDiskPageManager", "FreeSpaceManager"),
      FTLThreadSync(false, this, "TKVTDiskPageManager", "TablesList"),
      FLockParams(aLockParams) {
  FDiskPageManager = true;
}

TKVTDiskPageManager::~TKVTDiskPageManager() {
  // The cache gives pages back through this object's operations.
  destroy_cache();
  // CloseDatabase can throw before it closes the file (for example when the map lock is refused);
  // its error is swallowed and close_file_quietly below still detaches the journal and closes the
  // file.
  try {
    CloseDatabase();
  } catch (const Exception&) {
  }
  close_file_quietly();
  // FCryptoInfo's key, vector and password wipe themselves.
}

void TKVTDiskPageManager::SetSyncMode(SyncMode mode) {
  // Kept so that a journal attached later gets it (attach_journal passes FSyncMode); an already
  // attached journal is told at once.
  FSyncMode = mode;
  if (FJournal) FJournal->set_sync_mode(mode);
}

std::string TKVTDiskPageManager::GetDatabaseFileName() const {
  return database_names_text(FDatabaseFile.FileName(), FDatabaseFile.FileNameUnicode());
}

// A fresh header for a new file. PageSize and ExtentPageCount are left for the caller
// (CreateAndOpenDatabase sets them next), and the header sits at offset 0 as in a plain database
// file.
void TKVTDiskPageManager::InitDBHeader() {
  FDBHeader = TKVTDBHeader{};
  FDBHeader.Signature = DatabaseSignature();
  FDBHeader.Version = kDatabaseVersion;
  FDBHeader.HeaderSize = kDBHeaderSize;
  FDBHeader.ReservedSize = 0;
  FDBHeader.CryptoHeader.CryptoAlgorithm = craNone;
  FDBHeader.FSMHeaderSize = kFSMHeaderSize;
  FDBHeader.TLHeaderSize = kTLHeaderSize;
  FDBHeader.LockedBytesCount = kLockedBytesCount;
  FDBHeader.MaxSessionCount = 1;
  FOffsetToDBHeader = 0;
  // The regions follow each other as derive_offsets would chain them from offset 0 with the
  // minimum sizes the header check names: a 298-byte header, then two 12-byte headers (298, 310,
  // 322).
  FOffsetToFSMHeader = 298;
  FOffsetToTLHeader = 310;
  FOffsetToSFMHeader = 322;
  FOffsetToLockedBytes = 330;
  FOffsetToFirstPage = 333;
}

// Each region starts where the one before it ends, beginning at the located header: with the
// header at 0 and sizes 298, 12 and 12, the FSM header is at 298, the TL header at 310 and, for
// versions with it, the SFM header at 322. OpenDatabase calls this before validate_header, so the
// page data size is clamped to 0 for a page size not above the page header instead of wrapping the
// unsigned 16-bit value.
void TKVTDiskPageManager::derive_offsets() {
  FOffsetToFSMHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
  FOffsetToTLHeader = FOffsetToFSMHeader + FDBHeader.FSMHeaderSize;
  if (FDBHeader.Version >= kSFMHeaderVersion) {
    FOffsetToSFMHeader = FOffsetToTLHeader + FDBHeader.TLHeaderSize;
    FOffsetToLockedBytes = FOffsetToSFMHeader + static_cast<std::int64_t>(kSFMHeaderSize);
  } else {
    // -1 marks a file without an SFM header: ReadSFMHeader and WriteSFMHeader then do nothing.
    FOffsetToSFMHeader = -1;
    FOffsetToLockedBytes = FOffsetToTLHeader + FDBHeader.TLHeaderSize;
  }
  // ReservedSize bytes lie between the lock bytes and page 0.
  FOffsetToFirstPage = FOffsetToLockedBytes + FDBHeader.LockedBytesCount +
                       static_cast<std::int64_t>(FDBHeader.ReservedSize);
  FPageSize = FDBHeader.PageSize;
  FPageDataSize = static_cast<std::uint16_t>(FPageSize > kDiskPageHeaderSize
                                                 ? FPageSize - kDiskPageHeaderSize
                                                 : 0);
}

// Header values that the offsets and the maps divide or index by: refused
// before anything is computed from them.
void TKVTDiskPageManager::validate_header() {
  // Each failing check raises at once, so only the first problem found is reported.
  auto bad = [this](const char* what) {
    RaiseKVTError(kErrInvalidDatabaseHeader, u"Invalid database header in file '%s': %s",
                  {GetDatabaseFileName(), what});
  };
  if (FDBHeader.PageSize < kMinPageSize) bad("PageSize below 128");
  if (FDBHeader.HeaderSize < kDBHeaderSize) bad("HeaderSize below 298");
  if (FDBHeader.FSMHeaderSize < kFSMHeaderSize) bad("FSMHeaderSize below 12");
  if (FDBHeader.TLHeaderSize < kTLHeaderSize) bad("TLHeaderSize below 12");
  // Caps the gap before page 0 at 16 MiB.
  if (FDBHeader.ReservedSize > (1u << 24)) bad("ReservedSize too large");
  if (FDBHeader.ExtentPageCount < kMinExtentPageCount) bad("ExtentPageCount below 4");
  // A map page tracks one page per bit of its data area, so one extent must fit in a single map
  // page: the page-size check above has already run, so this product is taken only for an accepted
  // page size.
  const std::int64_t per_pfs = static_cast<std::int64_t>(FDBHeader.PageSize - kDiskPageHeaderSize) * 8;
  if (FDBHeader.ExtentPageCount > per_pfs) bad("ExtentPageCount above the pages of a map page");
}

// Page 0 must be a free-space map page; only its header bytes are read, under the file lock, and
// decoded after the lock is released.
void TKVTDiskPageManager::check_first_page() {
  std::array<std::uint8_t, kDiskPageHeaderSize> b{};
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    const std::int64_t size = FDatabaseFile.GetSize();
    // A file cut before the end of page 0 lacks a page in use: the check
    // of the file against its maps reports that.
    if (size < FOffsetToFirstPage + static_cast<std::int64_t>(FPageSize)) return;
    FDatabaseFile.ReadBuffer(b.data(), kDiskPageHeaderSize, FOffsetToFirstPage, kErrReadPage);
  }
  const auto header = TKVTDiskPageHeader::decode(reinterpret_cast<const std::byte*>(b.data()));
  // Map pages are written as empty pages; files of other writers may call
  // them PFS pages.
  if (!header.has_signature() ||
      (header.PageType != PageTypeIDEmpty && header.PageType != PageTypeIDPFS)) {
    RaiseKVTError(kErrInvalidDatabaseHeader, u"Invalid database header in file '%s': %s",
                  {GetDatabaseFileName(),
                   "no free-space map page at the offset of page 0 (" +
                       std::to_string(FOffsetToFirstPage) + ")"});
  }
}

void TKVTDiskPageManager::ReadDBHeader() {
  // Reads raw bytes only; the signature, version and size checks are done by OpenDatabase and
  // RemoveDatabaseFromExe after this call.
  if (!FDatabaseFile.IsOpened())
    RaiseKVTError(kErrDatabaseNotOpened, u"Error - database file is not opened.");
  std::array<std::uint8_t, kDBHeaderSize> bytes{};
  FDatabaseFile.ReadBuffer(bytes.data(), kDBHeaderSize, FOffsetToDBHeader, kErrReadDBHeader);
  FDBHeader = decode_db_header(bytes);
}

void TKVTDiskPageManager::WriteDBHeader() {
  // Nothing is written for a shared read-only open or when no file is open.
  if ((FReadOnly && !FExclusive) || !FDatabaseFile.IsOpened()) return;
  const auto bytes = encode_db_header(FDBHeader);
  locked_write(bytes.data(), kDBHeaderSize, FOffsetToDBHeader, kErrWriteDBHeader);
}

void TKVTDiskPageManager::ReadFSMHeader(TKVTFSMHeader& Header) {
  std::array<std::uint8_t, kFSMHeaderSize> b{};
  {
    // The file lock covers only the read; decoding and checking run without it.
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.ReadBuffer(b.data(), kFSMHeaderSize, FOffsetToFSMHeader, kErrReadFSMHeader);
  }
  const TKVTFSMHeader h = decode_fsm_header(b);
  // At least 3 pages in total and a free count in [0, total): for example TotalPageCount 10 with
  // FreePageCount 10 is refused. The caller's Header is assigned only after the check passes, so a
  // failure leaves it unchanged.
  if (h.TotalPageCount < 3 || h.FreePageCount < 0 || h.FreePageCount >= h.TotalPageCount) {
    RaiseKVTError(kErrInvalidDatabaseHeader, u"Invalid database header in file '%s': %s",
                  {GetDatabaseFileName(), "free space manager page counts"});
  }
  Header = h;
}

void TKVTDiskPageManager::WriteFSMHeader(const TKVTFSMHeader& Header) {
  const auto b = encode_fsm_header(Header);
  locked_write(b.data(), kFSMHeaderSize, FOffsetToFSMHeader, kErrWriteFSMHeader);
}

void TKVTDiskPageManager::ReadTLHeader(TKVTTLHeader& Header) {
  std::array<std::uint8_t, kTLHeaderSize> b{};
  // Unlike ReadFSMHeader, the guard spans the whole function, and no field of the TL header is
  // checked.
  WriteLockGuard guard(FDatabaseFileThreadSync);
  FDatabaseFile.ReadBuffer(b.data(), kTLHeaderSize, FOffsetToTLHeader, kErrReadTLHeader);
  Header = decode_tl_header(b);
}

void TKVTDiskPageManager::WriteTLHeader(const TKVTTLHeader& Header) {
  const auto b = encode_tl_header(Header);
  locked_write(b.data(), kTLHeaderSize, FOffsetToTLHeader, kErrWriteTLHeader);
}

void TKVTDiskPageManager::ReadSFMHeader(TKVTSFMHeader& Header) {
  // Files older than kSFMHeaderVersion have no SFM header: Header is left as the caller passed it.
  if (FOffsetToSFMHeader <= 0) return;
  std::array<std::uint8_t, kSFMHeaderSize> b{};
  WriteLockGuard guard(FDatabaseFileThreadSync);
  FDatabaseFile.ReadBuffer(b.data(), kSFMHeaderSize, FOffsetToSFMHeader, kErrReadSFMHeader);
  Header = decode_sfm_header(b);
}

void TKVTDiskPageManager::WriteSFMHeader(const TKVTSFMHeader& Header) {
  if (FOffsetToSFMHeader <= 0) return;
  const auto b = encode_sfm_header(Header);
  locked_write(b.data(), kSFMHeaderSize, FOffsetToSFMHeader, kErrWriteSFMHeader);
}

std::int64_t TKVTDiskPageManager::GetPageOffset(std::int32_t PageNo) const {
  // Negative page numbers are refused; the number is widened to 64 bits before the multiply so
  // large pages do not overflow: page 2 with the first page at 333 and 4096-byte pages is at 333 +
  // 8192 = 8525.
  if (PageNo < 0) RaiseKVTError(kErrNegativePageNo, u"Invalid PageNo = %d", {PageNo});
  return FOffsetToFirstPage + static_cast<std::int64_t>(PageNo) * FPageSize;
}

void TKVTDiskPageManager::attach_journal() {
  // Needs the offsets and page size already set: CreateAndOpenDatabase calls it after FPageSize is
  // set, OpenDatabase after derive_offsets and the header checks.
  FJournal = std::make_unique<WriteGroupJournal>(FDatabaseFile.io(), FDatabaseFile.path(),
                                                 FSyncMode);
  FJournal->set_layout(FOffsetToDBHeader, FOffsetToFirstPage, FPageSize);
  // No other process writes a file opened read-write and exclusively: the
  // journal may keep what it wrote for the next groups.
  FJournal->set_sole_writer(FExclusive && !FReadOnly);
  // From here every read, write and length change of the database file goes through the journal.
  FDatabaseFile.attach_journal(FJournal.get());
}

void TKVTDiskPageManager::detach_journal() noexcept {
  // The file is unhooked before the journal is destroyed, so no transfer reaches a destroyed
  // journal.
  FDatabaseFile.attach_journal(nullptr);
  if (FJournal) {
    FJournal.reset();
    // Between sessions the journal file is not needed: remove it when it
    // holds nothing (a hot one stays for recovery).
    const std::string path = journal_path_for(FDatabaseFile.path());
    std::error_code ec;
    if (auto j = PosixFile::open(path, OpenKind::OpenReadOnly, ec)) {
      std::int64_t size = -1;
      // Removed only when its size could be read and is 0; a journal whose size cannot be read, or
      // that holds data, stays on disk.
      if (!j->size(size) && size == 0) ::unlink(path.c_str());
    }
  }
}

void TKVTDiskPageManager::close_file_quietly() noexcept {
  // Never throws: the journal goes first, then the file, and close errors are swallowed; used on
  // every error path that must leave the object closed.
  detach_journal();
  if (FDatabaseFile.IsOpened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (const Exception&) {
    }
  }
}

void TKVTDiskPageManager::BeginGroup() {
  // These do nothing without a journal, as for a read-only open, which never attaches one.
  if (FJournal) FJournal->BeginGroup();
}
void TKVTDiskPageManager::EndGroup() {
  if (FJournal) FJournal->EndGroup();
}
void TKVTDiskPageManager::FailGroup() noexcept {
  if (FJournal) FJournal->FailGroup();
}

// A nesting count: only the call that brings it back to 0 does any work.
void TKVTDiskPageManager::BeginDeferredMapWrites() noexcept { FDeferMapWrites.fetch_add(1); }

void TKVTDiskPageManager::EndDeferredMapWrites() noexcept {
  // fetch_sub returns the value before the decrement, so 1 means this was the outermost End.
  if (FDeferMapWrites.fetch_sub(1) != 1) return;
  if (!FJournal || !FDatabaseFreeSpaceManager ||
      !FDatabaseFreeSpaceManager->HasPendingChanges()) {
    return;
  }
  try {
    // An empty group: its end writes the pending map changes.
    WriteGroup group(*FJournal);
    group.commit();
  } catch (...) {
    // Still pending: the next group to end writes it.
  }
}

void TKVTDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode,
                                                std::uint32_t MaxSessionCount,
                                                std::uint16_t PageSize,
                                                std::uint16_t ExtentPageCount, bool UnicodeNames) {
  // A manager holds one file at a time; creating while open is refused before anything on disk is
  // touched.
  if (FDatabaseFile.IsOpened()) {
    RaiseKVTError(kErrCreateDatabaseInUse, u"Error - database file %s is in use.",
                  {FDatabaseFile.FileName()});
  }
  FDatabaseFile.CreateAndOpenFile(DatabaseFileName, DatabaseFileNameUnicode);
  // A stale journal of an earlier file of this name must not roll the new
  // file back.
  ::unlink(journal_path_for(FDatabaseFile.path()).c_str());
  try {
    InitDBHeader();
    // Only the low 16 bits of MaxSessionCount are stored: 70000 becomes 4464.
    FDBHeader.FUnicodeNames = UnicodeNames ? 0xFF : 0;
    FDBHeader.MaxSessionCount = MaxSessionCount & 0xFFFF;
    FDBHeader.PageSize = PageSize;
    FDBHeader.ExtentPageCount = ExtentPageCount;
    MakeCryptoHeader(FCryptoInfo, FDBHeader.CryptoHeader);
    // Checked before FPageDataSize is computed below, which would otherwise wrap for a page
    // smaller than its header.
    if (PageSize < kMinPageSize) {
      RaiseKVTError(kErrInvalidDatabaseHeader, u"Invalid database header in file '%s': %s",
                    {GetDatabaseFileName(), "PageSize below 128"});
    }
    FPageSize = PageSize;
    FPageDataSize = static_cast<std::uint16_t>(PageSize - kDiskPageHeaderSize);
    // A created file is writable and exclusive, so attach_journal marks the journal as the sole
    // writer.
    FReadOnly = false;
    FExclusive = true;
    attach_journal();
    // The header and the new free-space maps are written in one group, committed only after both
    // succeed.
    WriteGroup group(*FJournal);
    WriteDBHeader();
    FDatabaseFreeSpaceManager = std::make_unique<TKVTDatabaseFreeSpaceManager>(this, FLockParams);
    FDatabaseFreeSpaceManager->CreateFreeSpaceManager();
    group.commit();
  } catch (...) {
    // Any failure drops the maps, closes the file and deletes the half-made file; a delete error
    // is swallowed so the original exception is the one rethrown.
    FDatabaseFreeSpaceManager.reset();
    close_file_quietly();
    try {
      FDatabaseFile.DeleteFile();
    } catch (const Exception&) {
    }
    throw;
  }
}

void TKVTDiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const std::u16string& DatabaseFileNameUnicode,
                                       bool& aReadOnly, bool aExclusive,
                                       bool DoNotCheckPassword) {
  FExclusive = aExclusive;
  FReadOnly = aReadOnly;
  if (FDatabaseFile.IsOpened()) {
    RaiseKVTError(kErrWriteDBHeader, u"Error - database file %s is in use.",
                  {FDatabaseFile.FileName()});
  }
  TKVTAccessMode access = aReadOnly ? amReadOnly : amReadWrite;
  TKVTShareMode share = aExclusive ? smExclusive : smShared;
  // OpenFile may fall back to read-only when read-write is refused; access holds the mode actually
  // used and is reported back through aReadOnly.
  FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share, false);
  aReadOnly = FReadOnly = access == amReadOnly;
  // Recovery runs before the header is read, so the header and maps are read as the last completed
  // group left them; it may write back only when the file is writable.
  recover_hot_journal(FDatabaseFile.io(), FDatabaseFile.path(), !FReadOnly);
  // The first valid header from offset 0; a value above 0 means the database is appended to
  // another file, -1 that none was found.
  FOffsetToDBHeader = GetOffsetToDBHeader();
  if (FOffsetToDBHeader < 0) {
    RaiseKVTError(kErrSignatureNotFound, u"Invalid database file %s - Kuvetra signature not found",
                  {FDatabaseFile.FileName()});
  }
  ReadDBHeader();
  // Runs before validate_header; the header values are checked before anything else reads the file
  // at these offsets.
  derive_offsets();
  FCryptoInfo.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(FDBHeader.CryptoHeader.CryptoAlgorithm);
  FCryptoInfo.CryptoMode = static_cast<TKVTCryptoMode>(FDBHeader.CryptoHeader.CryptoMode);
  if (FDBHeader.Signature != DatabaseSignature()) {
    const std::string found(FDBHeader.Signature.begin(), FDBHeader.Signature.end());
    const std::string expected(DatabaseSignature().begin(), DatabaseSignature().end());
    RaiseKVTError(kErrInvalidSignature, u"Invalid signature = %s. Should be %s", {found, expected});
  }
  // Versions are accepted in the closed range [kMinDatabaseVersion, kMaxDatabaseVersion].
  if (!(FDBHeader.Version >= kMinDatabaseVersion && FDBHeader.Version <= kMaxDatabaseVersion)) {
    RaiseKVTError(kErrInvalidVersion, u"Invalid version number = %f. Should be %f",
                  {FDBHeader.Version, kDatabaseVersion});
  }
  validate_header();
  check_first_page();
  // DoNotCheckPassword skips only the key check; the crypto algorithm and mode are still taken
  // from the header above.
  if (!DoNotCheckPassword) {
    CheckDatabaseCryptoHeader(FDBHeader.CryptoHeader, FCryptoInfo,
                              utf8_to_utf16(GetDatabaseFileName()));
  }
  // Only writable opens get a journal.
  if (!FReadOnly) attach_journal();
  FDatabaseFreeSpaceManager = std::make_unique<TKVTDatabaseFreeSpaceManager>(this, FLockParams);
  try {
    TKVTFSMHeader header;
    ReadFSMHeader(header);
    FDatabaseFreeSpaceManager->SetHeader(header);
    // On a shared open this lock also rereads the FSM header from the file, because the maps exist
    // by now.
    if (!LockFreeSpaceManager(true)) {
      RaiseKVTError(kErrOpenLockFreeSpace, u"Error locking FreeSpaceManager in database '%s'",
                    {FDatabaseFile.FileName()});
    }
    try {
      // The file must hold every page in use; AdjustFileSize then sets the length to exactly the
      // counted pages, cutting uncounted free pages and any partial trailing page.
      check_pages_against_file();
      AdjustFileSize();
    } catch (...) {
      UnlockFreeSpaceManager();
      throw;
    }
    UnlockFreeSpaceManager();
  } catch (...) {
    // Without the maps the close does not adjust the file's size: a
    // refused open leaves the file as it found it.
    FDatabaseFreeSpaceManager.reset();
    throw;
  }
}

// Compares whole pages in the file with the map's page count. For example, with the first page at
// 333, 4096-byte pages and a file of 333 + 3·4096 + 100 bytes, pages_in_file is 3; a count of 5
// fails with a missing page when the maps mark page 3 or 4 used, and with a count error otherwise.
void TKVTDiskPageManager::check_pages_against_file() {
  TKVTDatabaseFreeSpaceManager& fsm = *FDatabaseFreeSpaceManager;
  std::int64_t size = 0;
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    size = FDatabaseFile.GetSize();
  }
  // Whole pages only: a page cut in the middle is missing.
  const std::int64_t pages_in_file =
      size > FOffsetToFirstPage ? (size - FOffsetToFirstPage) / FPageSize : 0;
  const std::int32_t total = fsm.Header().TotalPageCount;
  if (pages_in_file < total) {
    // A non-negative result is a page number in use that the file does not hold.
    const std::int64_t missing = fsm.FirstUsedPageFrom(pages_in_file);
    if (missing >= 0) {
      RaiseKVTError(kErrFileLacksUsedPage,
                    u"Disk file read error - cannot read beyond EOF. Position = %d, Count = %d, "
                    u"File size = %d",
                    {FOffsetToFirstPage + missing * FPageSize, FPageSize, size});
    }
    // Only free pages missing: the count is wrong (a writer grows the file
    // in the group that counts the pages), and growing the file to it
    // would make up pages.
    RaiseKVTError(kErrPageCountBelowUsedPage, u"Invalid PageNo = %d, TotalPageCount = %d",
                  {pages_in_file, total});
  } else if (pages_in_file > total) {
    // More pages than counted are an error only when the maps show one of them in use; otherwise
    // AdjustFileSize cuts the extra pages.
    const std::int64_t uncounted = fsm.UsedPageBeyondCount(pages_in_file);
    if (uncounted >= 0) {
      RaiseKVTError(kErrPageCountBelowUsedPage, u"Invalid PageNo = %d, TotalPageCount = %d",
                    {uncounted, total});
    }
  }
}

void TKVTDiskPageManager::CloseDatabase() {
  // A located header (offset not negative) is needed before anything is written at the derived
  // offsets.
  if (FDatabaseFile.IsOpened() && FOffsetToDBHeader >= 0) {
    if (FDatabaseFreeSpaceManager) {
      // Map changes still in memory go out in a group of their own (its
      // end writes them), before the lock below is taken.
      if (FJournal && FDatabaseFreeSpaceManager->HasPendingChanges()) {
        try {
          WriteGroup group(*FJournal);
          group.commit();
        } catch (...) {
          FDatabaseFreeSpaceManager.reset();
          close_file_quietly();
          throw;
        }
      }
      // The length is set under the exclusive map lock, so on a shared file no other process
      // changes the page count meanwhile.
      if (!LockFreeSpaceManager(true)) {
        RaiseKVTError(kErrCloseLockFreeSpace, u"Error locking FreeSpaceManager in database '%s'",
                      {FDatabaseFile.FileName()});
      }
      try {
        AdjustFileSize();
      } catch (...) {
        UnlockFreeSpaceManager();
        FDatabaseFreeSpaceManager.reset();
        close_file_quietly();
        throw;
      }
      UnlockFreeSpaceManager();
    }
    // The journal goes before the file is closed, so detach_journal can still remove an empty
    // journal file.
    detach_journal();
    FDatabaseFile.CloseFile();
  }
  // Also reached when the file was opened but no header was located, as after a failed
  // OpenDatabase: whatever is open is closed and the maps dropped.
  close_file_quietly();
  FDatabaseFreeSpaceManager.reset();
}

void TKVTDiskPageManager::FlushFileBuffers() {
  // A read-only open has nothing of its own to flush.
  if (FReadOnly || !FDatabaseFile.IsOpened()) return;
  WriteLockGuard guard(FDatabaseFileThreadSync);
  FDatabaseFile.FlushFileBuffers();
}

// Sets the file length to exactly the first page offset plus TotalPageCount pages, growing or
// cutting: with the first page at 333 and 5 pages of 4096 bytes the length becomes 20813. It runs
// in its own group, or joins the thread's group.
void TKVTDiskPageManager::AdjustFileSize() {
  if (!FDatabaseFile.IsOpened() || FOffsetToDBHeader < 0 || FReadOnly ||
      !FDatabaseFreeSpaceManager) {
    return;
  }
  std::optional<WriteGroup> group;
  if (FJournal) group.emplace(*FJournal);
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    const std::int64_t wanted =
        FOffsetToFirstPage +
        static_cast<std::int64_t>(FDatabaseFreeSpaceManager->Header().TotalPageCount) * FPageSize;
    // Bytes past the last page are not part of the database: cutting them
    // needs no before image in the journal.
    if (FJournal) FJournal->discard_beyond(wanted);
    // The length is changed only when it differs, so an exact file causes no write.
    if (FDatabaseFile.GetSize() != wanted) FDatabaseFile.SetSize(wanted);
  }
  if (group) group->commit();
}

// Only grows the file to hold TotalPageCount pages; a longer file is left as it is.
void TKVTDiskPageManager::extend_file_to(std::int32_t TotalPageCount) {
  const std::int64_t wanted =
      FOffsetToFirstPage + static_cast<std::int64_t>(TotalPageCount) * FPageSize;
  std::optional<WriteGroup> group;
  if (FJournal) group.emplace(*FJournal);
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    if (FDatabaseFile.GetSize() < wanted) FDatabaseFile.SetSize(wanted);
  }
  if (group) group->commit();
}

// A write under the file lock, inside this thread's write group (joined,
// or opened for this write alone): the group mutex is taken before the
// file lock, never while holding it.
void TKVTDiskPageManager::locked_write(const void* Buffer, std::int64_t Count, std::int64_t Pos,
                                       std::int32_t ErrorCode) {
  std::optional<WriteGroup> group;
  if (FJournal) group.emplace(*FJournal);
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.WriteBuffer(Buffer, Count, Pos, ErrorCode);
  }
  // The commit runs after the file lock is released, keeping the group step outside the file lock
  // as the rule above requires.
  if (group) group->commit();
}

std::int32_t TKVTDiskPageManager::DirectAddPage() {
  const std::int32_t page_no = FDatabaseFreeSpaceManager->GetPage();
  // The map's answer must be a counted page: anything outside [0, TotalPageCount) is refused.
  if (page_no < 0 || page_no >= FDatabaseFreeSpaceManager->Header().TotalPageCount) {
    RaiseKVTError(kErrInvalidPageNo, u"Invalid PageNo = %d", {page_no});
  }
  return page_no;
}

void TKVTDiskPageManager::DirectAddPages(TKVTPageArray& Pages, std::int32_t NumPagesToAdd,
                                         bool ConsecutiveOrder) {
  if (NumPagesToAdd <= 0) return;
  FDatabaseFreeSpaceManager->GetPages(Pages, static_cast<std::uint32_t>(NumPagesToAdd),
                                      ConsecutiveOrder);
}

void TKVTDiskPageManager::DirectRemovePages(const TKVTPageArray& Pages,
                                            std::int32_t NumPagesFromEnd) {
  FDatabaseFreeSpaceManager->FreePages(
      Pages, static_cast<std::uint32_t>(std::max<std::int32_t>(NumPagesFromEnd, 0)));
}

std::int32_t TKVTDiskPageManager::GetPageCount() { return GetTotalPageCount(); }

void TKVTDiskPageManager::InitPage(TKVTPage* aPage) {
  aPage->AllocPageBuffer();
  // Without encryption the buffer is left as allocated and only the header is set.
  if (Encrypted()) {
    // A filler instead of zeros, so that no two new pages encrypt alike.
    const auto filler =
        static_cast<std::uint8_t>(engine_random(2147483647u) ^ GetEngineTickCount());
    // One byte value fills the whole page; the header written next overwrites its first bytes.
    std::memset(aPage->PageBuffer(), filler, static_cast<std::size_t>(aPage->PageSize()));
  }
  InitPageHeader(aPage->PageBuffer());
  TKVTDiskPageHeader h = TKVTDiskPageHeader::decode(aPage->PageBuffer());
  // A new page is an empty page until its owner sets another type.
  h.PageType = PageTypeIDEmpty;
  h.encode(aPage->PageBuffer());
}

void TKVTDiskPageManager::InternalAddPage(TKVTPage* aPage) {
  aPage->SetPageNo(DirectAddPage());
  InitPage(aPage);
}

void TKVTDiskPageManager::InternalRemovePage(std::int32_t PageNo) {
  FDatabaseFreeSpaceManager->FreePage(PageNo);
}

void TKVTDiskPageManager::InternalReadPage(TKVTPage* aPage) {
  // A missing buffer is allocated, so callers may pass a page with only PageNo set.
  if (!aPage) RaiseNilPointer(kErrPageManagerNilPage);
  if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
  auto* buffer = reinterpret_cast<std::uint8_t*>(aPage->PageBuffer());
  const std::int64_t offset = GetPageOffset(aPage->PageNo());
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.ReadBuffer(buffer, FPageSize, offset,
                             Encrypted() ? kErrReadEncryptedPage : kErrReadPage);
  }
  // For an unencrypted database the bytes read are the page.
  if (!Encrypted()) return;
  // Plain by state type, or by the stored header (active-sessions and lock
  // file pages keep theirs readable without the key).
  const TKVTDiskPageHeader stored = TKVTDiskPageHeader::decode(aPage->PageBuffer());
  // A header without a valid signature counts as page type 0, leaving only the state type to
  // decide; pages kept plain are returned as read.
  if (IsUnencryptedPage(aPage->StateType(), stored.has_signature() ? stored.PageType : 0)) return;
  DecryptBuffer(FCryptoInfo, buffer, FPageSize);
}

void TKVTDiskPageManager::InternalWritePage(TKVTPage* aPage) {
  if (!aPage) RaiseNilPointer(kErrPageManagerNilPage);
  // A page with a corrupted header is never written, so it cannot reach the file.
  if (aPage->IsHeaderCorrupted()) {
    RaiseKVTError(kErrWritePageHeaderCorrupted,
                  u"Error - cannot write page. Page header is corrupted, pageNo = %d, "
                  u"StateType = %d, PageManager.ClassName = %s, PageManager = %.8x",
                  {aPage->PageNo(), static_cast<int>(aPage->StateType()), ClassName(),
                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this))});
  }
  const TKVTDiskPageHeader header = TKVTDiskPageHeader::decode(aPage->PageBuffer());
  // The plain-or-encrypted choice uses the same rule as InternalReadPage, so a written page is
  // read back the same way.
  WritePageImage(aPage->PageNo(), reinterpret_cast<const std::uint8_t*>(aPage->PageBuffer()),
                 IsUnencryptedPage(aPage->StateType(),
                                   header.has_signature() ? header.PageType : 0));
}

bool TKVTDiskPageManager::IsSystemPage(std::int32_t PageNo) {
  // Six leading pages, or seven in versions that have the SFM header.
  return FDBHeader.Version < kSFMHeaderVersion ? PageNo < 6 : PageNo < 7;
}

bool TKVTDiskPageManager::IsUnencryptedPage(TKVTDBStateType StateType,
                                            std::uint16_t PageType) noexcept {
  return StateType == TKVTDBStateType::dbstFreeSpaceManager ||
         StateType == TKVTDBStateType::dbstTableLockFile ||
         PageType == PageTypeIDActiveSessionList || PageType == PageTypeIDTableLocks;
}

void TKVTDiskPageManager::ReadPageImage(std::int32_t PageNo, std::uint8_t* Buffer, bool Plain) {
  const std::int64_t offset = GetPageOffset(PageNo);
  // Plain reads, and all reads of an unencrypted database, go straight into Buffer.
  if (Plain || !Encrypted()) {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.ReadBuffer(Buffer, FPageSize, offset, kErrReadPage);
    return;
  }
  // Encrypted bytes go to a scratch buffer and are decrypted there, so Buffer receives only the
  // plain page.
  EngineBuffer temp = make_engine_buffer(FPageSize);
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.ReadBuffer(temp.get(), FPageSize, offset, kErrReadEncryptedPage);
  }
  DecryptBuffer(FCryptoInfo, temp.get(), FPageSize);
  std::memcpy(Buffer, temp.get(), FPageSize);
}

void TKVTDiskPageManager::WritePageImage(std::int32_t PageNo, const std::uint8_t* Buffer,
                                         bool Plain) {
  const std::int64_t offset = GetPageOffset(PageNo);
  if (Plain || !Encrypted()) {
    locked_write(Buffer, FPageSize, offset, kErrWritePage);
    return;
  }
  // A copy is encrypted, so the caller's buffer stays plain.
  EngineBuffer temp = make_engine_buffer(FPageSize);
  std::memcpy(temp.get(), Buffer, FPageSize);
  EncryptBuffer(FCryptoInfo, temp.get(), FPageSize);
  locked_write(temp.get(), FPageSize, offset, kErrWriteEncryptedPage);
}

void TKVTDiskPageManager::ReadPagePart(void* Buffer, std::int32_t PageNo, bool DoNotDecrypt,
                                       std::int32_t Count, std::int32_t Offset) {
  // The range is checked in 64 bits: with 4096-byte pages, Offset 4000 and Count 200 give 4200 and
  // are refused.
  if (Count < 0 || Offset < 0 || static_cast<std::int64_t>(Offset) + Count > FPageSize) {
    RaiseKVTError(kErrReadPagePartOffset, u"Error - invalid page offset = %d, page size = %d",
                  {static_cast<std::int64_t>(Offset) + Count, FPageSize});
  }
  const std::int64_t pos = GetPageOffset(PageNo) + Offset;
  const bool plain = DoNotDecrypt || !Encrypted();
  {
    WriteLockGuard guard(FDatabaseFileThreadSync);
    FDatabaseFile.ReadBuffer(Buffer, Count, pos,
                             plain ? kErrReadPagePart : kErrReadEncryptedPagePart);
  }
  // Decryption runs in place in the caller's buffer.
  if (!plain) DecryptBuffer(FCryptoInfo, Buffer, Count);
}

void TKVTDiskPageManager::WritePagePart(const void* Buffer, std::int32_t PageNo,
                                        bool DoNotEncrypt, std::int32_t Count,
                                        std::int32_t Offset) {
  if (Count < 0 || Offset < 0 || static_cast<std::int64_t>(Offset) + Count > FPageSize) {
    RaiseKVTError(kErrWritePagePartOffset, u"Error - invalid page offset = %d, page size = %d",
                  {static_cast<std::int64_t>(Offset) + Count, FPageSize});
  }
  const std::int64_t pos = GetPageOffset(PageNo) + Offset;
  if (DoNotEncrypt || !Encrypted()) {
    locked_write(Buffer, Count, pos, kErrWritePagePart);
    return;
  }
  // At least one byte is allocated, so a Count of 0 copies and writes nothing.
  EngineBuffer temp = make_engine_buffer(Count > 0 ? Count : 1);
  std::memcpy(temp.get(), Buffer, static_cast<std::size_t>(Count));
  EncryptBuffer(FCryptoInfo, temp.get(), Count);
  locked_write(temp.get(), Count, pos, kErrWriteEncryptedPagePart);
}

// Raw transfers at absolute file positions: no page offset is added and nothing is encrypted or
// decrypted.
void TKVTDiskPageManager::ReadFileBuffer(void* Buffer, std::int32_t ErrorCode, std::int64_t Pos,
                                         std::int64_t Count) {
  WriteLockGuard guard(FDatabaseFileThreadSync);
  FDatabaseFile.ReadBuffer(Buffer, Count, Pos, ErrorCode);
}

void TKVTDiskPageManager::WriteFileBuffer(const void* Buffer, std::int32_t ErrorCode,
                                          std::int64_t Pos, std::int64_t Count) {
  locked_write(Buffer, Count, Pos, ErrorCode);
}

// The byte locks lock nothing (KVTDatabaseFile.h), so the loop ends at the
// first try; it stays the protocol any other file layer would honour.
bool TKVTDiskPageManager::lock_byte_with_retry(std::int64_t Offset, bool Exclusive) {
  // Never waits less than 10 seconds: a lock wait time of 2000 ms becomes 10000.
  const std::uint32_t wait = std::max(GetLockWaitTime(FLockParams), kMinLockByteWaitMs);
  const std::uint32_t start = GetEngineTickCount();
  for (;;) {
    if (FDatabaseFile.LockByte(Offset, 1, Exclusive)) return true;
    if (GetTickCountDiff(GetEngineTickCount(), start) > wait) return false;
  }
}

// Lock wrapper: read or write chosen at run time and given back by the
// matching Unlock call, which the thread-safety analysis cannot follow.
bool TKVTDiskPageManager::LockFreeSpaceManager(bool Exclusive) KVT_NO_THREAD_SAFETY_ANALYSIS {
  // On a shared open the map's lock byte is always taken exclusively, whatever Exclusive asks; it
  // is taken before the in-process lock.
  if (!FExclusive) {
    if (!lock_byte_with_retry(FOffsetToLockedBytes + 0, true)) return false;
  }
  // On a shared file every lock reloads the header another process may
  // have changed, which writes the manager's header: readers of this
  // process then take the lock for writing too (the byte lock above already
  // lets one process in at a time).
  const bool reloads = !FExclusive && FDatabaseFreeSpaceManager;
  if (Exclusive || reloads) {
    FFSMThreadSync.WaitAndLockForWrite();
  } else {
    FFSMThreadSync.WaitAndLockForRead();
  }
  if (reloads) {
    try {
      TKVTFSMHeader h;
      ReadFSMHeader(h);
      FDatabaseFreeSpaceManager->SetHeader(h);
    } catch (...) {
      // On a failed reload both locks are released before the error goes on, so the caller holds
      // nothing.
      FFSMThreadSync.Unlock();
      FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 0, 1, true);
      throw;
    }
  }
  return true;
}

bool TKVTDiskPageManager::UnlockFreeSpaceManager() KVT_NO_THREAD_SAFETY_ANALYSIS {
  bool result = true;
  // Returns the lock byte's answer; the in-process lock is released either way.
  if (!FExclusive) result = FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 0, 1, true);
  FFSMThreadSync.Unlock();
  return result;
}

// Lock wrapper: read or write chosen at run time and given back by the
// matching Unlock call, which the thread-safety analysis cannot follow.
bool TKVTDiskPageManager::LockTablesList(bool Exclusive) KVT_NO_THREAD_SAFETY_ANALYSIS {
  if (!FExclusive) {
    // The tables list's lock byte follows the map's and is taken shared or exclusive as asked;
    // unlike the map lock, nothing is reloaded.
    if (!lock_byte_with_retry(FOffsetToLockedBytes + 1, Exclusive)) return false;
  }
  if (Exclusive) {
    FTLThreadSync.WaitAndLockForWrite();
  } else {
    FTLThreadSync.WaitAndLockForRead();
  }
  return true;
}

bool TKVTDiskPageManager::UnlockTablesList() KVT_NO_THREAD_SAFETY_ANALYSIS {
  bool result = true;
  if (!FExclusive) result = FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 1, 1, true);
  FTLThreadSync.Unlock();
  return result;
}

bool TKVTDiskPageManager::LockStoredFunctions() {
  // Only a lock byte guards stored functions; exclusive opens need none.
  if (FExclusive) return true;
  return lock_byte_with_retry(FOffsetToLockedBytes + 2, true);
}

bool TKVTDiskPageManager::UnlockStoredFunctions() {
  if (FExclusive) return true;
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 2, 1, true);
}

bool TKVTDiskPageManager::LockPageByte(std::int32_t PageNo, std::uint16_t Offset, bool Exclusive) {
  // Locks one byte at the page's file position plus Offset, once, without the retry loop.
  return FDatabaseFile.LockByte(GetPageOffset(PageNo) + Offset, 1, Exclusive);
}

bool TKVTDiskPageManager::UnlockPageByte(std::int32_t PageNo, std::uint16_t Offset,
                                         bool Exclusive) {
  return FDatabaseFile.UnlockByte(GetPageOffset(PageNo) + Offset, 1, Exclusive);
}

bool TKVTDiskPageManager::IsPageByteLocked(std::int32_t PageNo, std::uint16_t Offset) {
  return FDatabaseFile.IsByteLocked(GetPageOffset(PageNo) + Offset);
}

bool TKVTDiskPageManager::IsFileRegionLocked(std::int64_t Offset, std::int32_t Count) {
  return FDatabaseFile.IsRegionLocked(Offset, Count);
}

std::int32_t TKVTDiskPageManager::GetTotalPageCount() {
  if (!FDatabaseFile.IsOpened() || !FDatabaseFreeSpaceManager) {
    RaiseKVTError(kErrTotalPageCountNotOpened, u"Database is not opened");
  }
  // On a shared open this lock rereads the FSM header, so the count reflects the file, not only
  // this process.
  if (!LockFreeSpaceManager(false)) {
    RaiseKVTError(kErrTotalPageCountLock, u"Error locking FreeSpaceManager in database '%s'",
                  {FDatabaseFile.FileName()});
  }
  const std::int32_t result = FDatabaseFreeSpaceManager->Header().TotalPageCount;
  UnlockFreeSpaceManager();
  return result;
}

std::int32_t TKVTDiskPageManager::GetFreePageCount() {
  if (!FDatabaseFile.IsOpened() || !FDatabaseFreeSpaceManager) {
    RaiseKVTError(kErrFreePageCountNotOpened, u"Database is not opened");
  }
  if (!LockFreeSpaceManager(false)) {
    RaiseKVTError(kErrFreePageCountLock, u"Error locking FreeSpaceManager in database '%s'",
                  {FDatabaseFile.FileName()});
  }
  const std::int32_t result = FDatabaseFreeSpaceManager->Header().FreePageCount;
  UnlockFreeSpaceManager();
  return result;
}

std::int64_t TKVTDiskPageManager::GetOffsetToDBHeader() {
  // Scans the whole file from offset 0; -1 when no valid header is found.
  return FDatabaseFile.GetOffsetToSignature(DatabaseSignature(), 0);
}

bool TKVTDiskPageManager::IsKuvetraDatabaseFile(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode) {
  // With a file open, only the same name (either form) is answered, with true; any other name is
  // refused.
  if (FDatabaseFile.IsOpened()) {
    if ((!DatabaseFileName.empty() && DatabaseFileName == FDatabaseFile.FileName()) ||
        (!DatabaseFileNameUnicode.empty() &&
         DatabaseFileNameUnicode == FDatabaseFile.FileNameUnicode())) {
      return true;
    }
    RaiseKVTError(
        kErrIsDatabaseFileParameter,
        u"Invalid parameter DatabaseFileName = %s, FDatabaseFile.FileName = %s",
        {database_names_text(DatabaseFileName, DatabaseFileNameUnicode), FDatabaseFile.FileName()});
  }
  const std::string path = database_path(DatabaseFileName, DatabaseFileNameUnicode);
  // A missing file is answered with false before any open is tried.
  if (::access(path.c_str(), F_OK) != 0) return false;
  try {
    TKVTAccessMode access = amReadWrite;
    TKVTShareMode share = smShared;
    // The existence check is skipped here because access() has just done it; any error during the
    // open or scan closes the file and answers false.
    FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share, true);
    const bool result = GetOffsetToDBHeader() >= 0;
    FDatabaseFile.CloseFile();
    return result;
  } catch (const Exception&) {
    close_file_quietly();
    return false;
  }
}

void TKVTDiskPageManager::RemoveDatabaseFromExe(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode) {
  if (FDatabaseFile.IsOpened()) {
    RaiseKVTError(kErrRemoveDatabaseInUse, u"Error - database file %s is in use.",
                  {database_names_text(DatabaseFileName, DatabaseFileNameUnicode)});
  }
  // A missing file leaves nothing to remove.
  const std::string path = database_path(DatabaseFileName, DatabaseFileNameUnicode);
  if (::access(path.c_str(), F_OK) != 0) return;
  try {
    TKVTAccessMode access = amReadWrite;
    TKVTShareMode share = smExclusive;
    FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share, true);
    const std::int64_t offset = GetOffsetToDBHeader();
    // An offset of -1 (no database found) leaves the file untouched; it is only closed.
    if (offset == 0) {
      // A plain database file: cutting at 0 would empty it.
      RaiseKVTError(kErrNotBehindExecutable,
                    u"Error - database file %s is not stored behind an executable",
                    {database_names_text(DatabaseFileName, DatabaseFileNameUnicode)});
    }
    if (offset > 0) {
      // Cut only a database that runs exactly to the end of the file: a
      // header found elsewhere (an executable that carries a database image
      // of its own inside it) must not cut the program in the middle.
      FOffsetToDBHeader = offset;
      ReadDBHeader();
      validate_header();
      derive_offsets();
      TKVTFSMHeader fsm;
      ReadFSMHeader(fsm);
      // The database must end exactly at the end of the file: a header at 100000, first page at
      // 100333 and 5 pages of 4096 bytes require a file of 120813 bytes.
      const std::int64_t end =
          FOffsetToFirstPage + static_cast<std::int64_t>(fsm.TotalPageCount) * FPageSize;
      if (end != FDatabaseFile.GetSize()) {
        RaiseKVTError(kErrNotBehindExecutable,
                      u"Error - database file %s is not stored behind an executable",
                      {database_names_text(DatabaseFileName, DatabaseFileNameUnicode)});
      }
      // Cutting at the header's offset leaves only the bytes in front of the database.
      FDatabaseFile.SetSize(offset);
      FDatabaseFile.FlushFileBuffers();
    }
    FDatabaseFile.CloseFile();
  } catch (...) {
    close_file_quietly();
    throw;
  }
}

}  // namespace kvt
